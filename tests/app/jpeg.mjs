// A remote screen's picture as large as another host's may come: a real JPEG drawn by the page's
// own canvas, grown with comment segments after its start marker to an exact size.

// A function body for the page: a 1920 x 1080 gradient as a JPEG data URL.
export const DRAW_JPEG = `const c = document.createElement("canvas");
  c.width = 1920;
  c.height = 1080;
  const g = c.getContext("2d");
  const fill = g.createLinearGradient(0, 0, 1920, 1080);
  fill.addColorStop(0, "#c03020");
  fill.addColorStop(1, "#2040c0");
  g.fillStyle = fill;
  g.fillRect(0, 0, 1920, 1080);
  return c.toDataURL("image/jpeg", 0.9);`;

// The drawn data URL's picture padded to `size` bytes, as a data URL again.
export function paddedJpeg(dataUrl, size = 524_288) {
  const jpeg = Buffer.from(dataUrl.split(",")[1], "base64");
  const pads = [];
  for (let at = jpeg.length; at + 4 < size;) {
    const n = Math.min(65_533, size - at - 4);
    const seg = Buffer.alloc(n + 4, 0x20);
    seg[0] = 0xff;
    seg[1] = 0xfe;
    seg.writeUInt16BE(n + 2, 2);
    pads.push(seg);
    at += n + 4;
  }
  return `data:image/jpeg;base64,${Buffer.concat([jpeg.subarray(0, 2), ...pads, jpeg.subarray(2)]).toString("base64")}`;
}
