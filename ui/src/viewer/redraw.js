// A picture redrawn at most 480 pixels wide as JPEG at quality 0.8, for the book and the history.
export const REDRAW_WIDTH = 480;
export const REDRAW_QUALITY = 0.8;

export function redrawJpeg(dataUrl) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const scale = Math.min(1, REDRAW_WIDTH / (img.naturalWidth || 1));
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
      canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
      canvas.getContext("2d").drawImage(img, 0, 0, canvas.width, canvas.height);
      resolve(canvas.toDataURL("image/jpeg", REDRAW_QUALITY));
    };
    img.onerror = () => reject(new Error("picture"));
    img.src = dataUrl;
  });
}
