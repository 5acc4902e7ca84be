// The shell bench's page: an awaited echo loop and a channel sink, through the page shim.
window.echoLoop = async (n) => {
  for (let i = 0; i < n; i++) await window.__HALVANE_IPC__.invoke("echo", { i });
};
window.drain = () =>
  new Promise((resolve) => {
    let got = 0;
    const ch = new window.__HALVANE_IPC__.Channel(() => got++);
    ch.onend = () => resolve(got);
    window.__HALVANE_IPC__.invoke("stream", { onProgress: ch });
  });
