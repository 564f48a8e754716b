// The AI depth model: where it comes from and how the vendored transformers library is loaded.
// The library (and its ONNX runtime files) come from our own origin, and only when AI depth is
// turned on; the model's weights come from the model host named by a setting. DOM-free: the
// module import and the storage come in as parameters.

export const AI_DEPTH_MODEL_KEY = 'quillbeat-ai-depth-model-v1';
// The public model hub's small Depth Anything model.
export const DEFAULT_AI_DEPTH_MODEL = 'https://huggingface.co/Xenova/depth-anything-small-hf';
export const TRANSFORMERS_DIR = '/vendor/transformers/';

const SEGMENT = /^[A-Za-z0-9][A-Za-z0-9._-]{0,95}$/;

/**
 * A model address ("scheme://host[/prefix]/owner/name") split into the host the library fetches
 * from and the model id; null for anything that is not an http(s) address ending in a model id.
 */
export function parseModelAddress(text) {
  let url;
  try {
    url = new URL(String(text ?? '').trim());
  } catch {
    return null;
  }
  if (!/^https?:$/.test(url.protocol) || url.username || url.password || url.search || url.hash) return null;
  const parts = url.pathname.split('/').filter(Boolean);
  if (parts.length < 2) return null;
  const model = parts.slice(-2);
  if (!model.every((p) => SEGMENT.test(p) && p !== '.' && p !== '..')) return null;
  const prefix = parts.slice(0, -2).map((p) => `${p}/`).join('');
  return { host: `${url.origin}/${prefix}`, model: model.join('/') };
}

/** The configured model (the default when the setting is absent or unreadable). */
export function aiDepthModel(storage) {
  let stored = null;
  try {
    stored = storage?.getItem(AI_DEPTH_MODEL_KEY) ?? null;
  } catch {
    stored = null;
  }
  return parseModelAddress(stored) || parseModelAddress(DEFAULT_AI_DEPTH_MODEL);
}

/**
 * Returns `load()`: a promise of `estimate(imageAddress) → canvas-like depth image`. The library
 * is imported once; a failed load can be tried again by a later call.
 * env: {importModule(address), storage}
 */
export function createAiDepthLoader(env) {
  return async function load() {
    const { host, model } = aiDepthModel(env.storage);
    const lib = await env.importModule(`${TRANSFORMERS_DIR}transformers.min.js`);
    const { env: libEnv, pipeline } = lib;
    libEnv.allowLocalModels = false;
    libEnv.allowRemoteModels = true;
    libEnv.remoteHost = host;
    libEnv.remotePathTemplate = '{model}/resolve/{revision}/';
    const wasm = libEnv.backends.onnx.wasm;
    // Our own copies of the runtime's WebAssembly files, one thread (no threaded variant is served).
    wasm.wasmPaths = TRANSFORMERS_DIR;
    wasm.numThreads = 1;
    const run = await pipeline('depth-estimation', model);
    return async (imageAddress) => {
      const result = await run(imageAddress);
      const depth = Array.isArray(result) ? result[0]?.depth : result?.depth;
      if (!depth?.toCanvas) throw new Error('depth estimate without an image');
      return depth.toCanvas();
    };
  };
}
