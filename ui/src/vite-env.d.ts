// Asset imports the page build understands ("?url": the built file's address).
declare module "*?url" {
  const url: string;
  export default url;
}
