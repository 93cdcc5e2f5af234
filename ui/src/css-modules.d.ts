// Each component's stylesheet is a CSS module: its class names are local to it.
declare module "*.module.css" {
  const classes: Readonly<Record<string, string>>;
  export default classes;
}
