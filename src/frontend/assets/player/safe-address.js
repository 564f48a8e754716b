// Which addresses may reach an element's src or a CSS url(). Outside records carry
// cover and media addresses; anything else (javascript:, file:, quillbeat-local: before
// it is resolved) is dropped here so no caller has to remember the rule.

const SAME_ORIGIN_PATH = /^\/(?![/\\])/;

function scheme(address) {
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(address);
  return m ? m[1].toLowerCase() : '';
}

function textOf(address) {
  return typeof address === 'string' ? address.trim() : '';
}

// Images: http(s), data:image/…, blob: and same-origin paths.
export function safeImageAddress(address) {
  const text = textOf(address);
  if (!text) return '';
  if (SAME_ORIGIN_PATH.test(text)) return text;
  const s = scheme(text);
  if (s === 'http' || s === 'https' || s === 'blob') return text;
  if (s === 'data' && /^data:image\//i.test(text)) return text;
  return '';
}

// Media: http(s), blob: and same-origin paths (the media proxy).
export function safeMediaAddress(address) {
  const text = textOf(address);
  if (!text) return '';
  if (SAME_ORIGIN_PATH.test(text)) return text;
  const s = scheme(text);
  return s === 'http' || s === 'https' || s === 'blob' ? text : '';
}

export function isHttpAddress(address) {
  const s = scheme(textOf(address));
  return s === 'http' || s === 'https';
}

// A CSS url() value: the address must pass the image rule and is quoted and escaped.
export function cssImageUrl(address) {
  const safe = safeImageAddress(address);
  if (!safe) return '';
  return `url("${safe.replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}
