// Entry of the fake back end for the browser tests: built on its own and run
// before the page, where the desktop shell's user script would run.
import { FakeBackend, type FakeOptions } from "./fakeBackend";
import { fixtures } from "./fixtures";

declare global {
  interface Window {
    __VOXLANE_FAKE__?: FakeBackend;
    __VOXLANE_FAKE_OPTIONS__?: FakeOptions;
    __VOXLANE_FIXTURES__?: typeof fixtures;
  }
}

// The program reads the system's locale; here the browser's stands in for
// it, or "?system=de" in the page's address. "?options=<JSON>" gives the
// fake's options where a test cannot run a script before the page's own.
const query = new URLSearchParams(location.search);
const fromAddress = query.get("options");
const options: FakeOptions = fromAddress ? JSON.parse(fromAddress) : (window.__VOXLANE_FAKE_OPTIONS__ ?? {});
const german = (query.get("system") ?? navigator.language).toLowerCase().startsWith("de");
options.state = { systemLanguage: german ? fixtures.systemLanguage.de() : fixtures.systemLanguage.en(), ...options.state };

window.__VOXLANE_FIXTURES__ = fixtures;
window.__VOXLANE_FAKE__ = new FakeBackend(options).install(window);

// Builders for the browser tests: many history items, download progress.
import { makeItems, stepDownload } from "./fakeHistory";

declare global {
  interface Window {
    __VOXLANE_TESTING__?: { makeItems: typeof makeItems; stepDownload: typeof stepDownload };
  }
}
window.__VOXLANE_TESTING__ = { makeItems, stepDownload };
