// Stand-in page: asks the native side for the vault status and shows it.
const out = document.getElementById("status");
const boot = window.__LARK__;
window.__larkEvent = (name, payload) => {
  document.body.dataset.lastEvent = name;
  void payload;
};
async function status() {
  if (!boot) return "no connection to the native side";
  const res = await fetch(`${boot.base}/__invoke/app_status`, {
    method: "POST",
    headers: { "X-Lark-Key": boot.key, "Content-Type": "application/json" },
    body: "{}",
  });
  return `${res.headers.get("X-Lark-Outcome")}: ${await res.text()}`;
}
status().then(
  (text) => { out.textContent = text; },
  (err) => { out.textContent = `failed: ${err}`; },
);
