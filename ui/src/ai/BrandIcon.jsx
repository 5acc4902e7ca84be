// A client's icon in a small rounded frame: the brand's letter mark, the first letter of a brand
// without one, or a sparkle when the name fits no brand.
import { brandOf } from "./brands.js";
import "./ai.css";

export function BrandIcon({ name, client }) {
  const brand = brandOf(client ?? name);
  const glyph = brand ? brand.label[0].toUpperCase() : "✦";
  return (
    <span className="ai-brand-icon" data-brand={brand?.id ?? "none"} data-mark={brand?.mark ?? "letter"} aria-hidden="true">
      {glyph}
    </span>
  );
}
