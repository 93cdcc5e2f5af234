// A small stand-in for the front end: shows the build stamp when the shell
// answers it.
const root = document.getElementById('root');
const title = document.createElement('h1');
title.textContent = 'voxlane';
const line = document.createElement('p');
line.id = 'stamp';
line.textContent = 'development build';
const theme = document.createElement('p');
theme.id = 'mode';
const dark = window.matchMedia('(prefers-color-scheme: dark)');
const showMode = () => {
  theme.textContent = dark.matches ? 'dark' : 'light';
};
dark.addEventListener('change', showMode);
showMode();
root.append(title, line, theme);

if (window.__VOXLANE__ !== undefined) {
  window.__VOXLANE__
    .invoke('app_stamp', '{}')
    .then((reply) => {
      const stamp = JSON.parse(reply);
      line.textContent = `voxlane ${stamp.version} (${stamp.sha})`;
    })
    .catch(() => {});
}
