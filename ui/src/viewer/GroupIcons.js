// The forty group icons, in the picker's order, drawn as short glyphs.
export const GROUP_ICONS = ["folder", "family", "work", "clients", "heart", "baby", "school", "office", "store", "warehouse",
  "factory", "server", "monitor", "laptop", "phone", "tv", "game", "camera", "printer", "network", "storage", "cloud",
  "shield", "star", "flag", "bookmark", "country", "car", "plane", "clinic", "institution", "cafe", "cart", "tools",
  "support", "books", "music", "globe", "rocket", "pet"];
export const ICONS_PER_ROW = 8;

const GLYPHS = "📁👪💼🤝❤👶🏫🏢🏬🏭🏗🗄🖥💻📱📺🎮📷🖨🌐💾☁🛡⭐🚩🔖🏞🚗✈🏥🏛☕🛒🔧🛟📚🎵🌍🚀🐾";
const glyphs = [...GLYPHS];
export const glyphOf = (icon) => glyphs[GROUP_ICONS.indexOf(icon)] ?? glyphs[0];
export const validIcon = (icon) => (GROUP_ICONS.includes(icon) ? icon : "folder");
