// Playing a local library song: the native side hands over the file's bytes as Base64 and the
// page plays them from an object URL. Only one such URL is alive at a time. DOM-free.

export const LOCAL_MEDIA_UNAVAILABLE = 'LOCAL_MEDIA_UNAVAILABLE';

export const needsNativeRead = (address) => /^(file|quillbeat-local):\/\//i.test(String(address ?? ''));

export function base64Bytes(base64) {
  const binary = atob(String(base64).replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * @param {object} env
 * @param {(url: string) => Promise<{base64?: string, mimeType?: string}>} env.readAudio
 * @param {{createObjectURL: Function, revokeObjectURL: Function}} env.urls
 * @param {typeof Blob} env.Blob
 */
export function createLocalMediaResolver(env) {
  let current = '';

  function release() {
    if (current) env.urls.revokeObjectURL(current);
    current = '';
  }

  async function resolveLocalMediaUrl(address) {
    if (!needsNativeRead(address)) return address;
    const reply = await env.readAudio(String(address));
    if (!reply || typeof reply.base64 !== 'string' || !reply.base64) throw new Error(LOCAL_MEDIA_UNAVAILABLE);
    const bytes = base64Bytes(reply.base64);
    release();
    current = env.urls.createObjectURL(new env.Blob([bytes], { type: reply.mimeType || 'audio/mpeg' }));
    return current;
  }

  return { resolveLocalMediaUrl, release, get current() { return current; } };
}
