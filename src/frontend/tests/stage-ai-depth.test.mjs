// The AI depth model's address setting and how the loader configures the library.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AI_DEPTH_MODEL_KEY, aiDepthModel, createAiDepthLoader, parseModelAddress } from '../assets/stage/ai-depth.mjs';

const memory = (value) => ({ getItem: (k) => (k === AI_DEPTH_MODEL_KEY ? value : null) });
const HUB = { host: 'https://huggingface.co/', model: 'Xenova/depth-anything-small-hf' };

test('model addresses: host and model id, or null for anything the library must not be pointed at', () => {
  const cases = [
    ['https://huggingface.co/Xenova/depth-anything-small-hf', HUB],
    ['http://127.0.0.1:8080/models/test/tiny-depth', { host: 'http://127.0.0.1:8080/models/', model: 'test/tiny-depth' }],
    ['  https://mirror.example/a/b/  ', { host: 'https://mirror.example/', model: 'a/b' }],
    ['https://huggingface.co/only-one', null],
    ['javascript:alert(1)//a/b', null],
    ['file:///models/a/b', null],
    ['https://user:pw@host.example/a/b', null],
    ['https://host.example/a/b?x=1', null],
    ['https://host.example/a/%2e%2e', null],
    ['not an address', null],
    [null, null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseModelAddress(text), want, String(text));
});

test('the setting names the model; absent or unreadable falls back to the hub model', () => {
  assert.deepEqual(aiDepthModel(memory(null)), HUB);
  assert.deepEqual(aiDepthModel(memory('ftp://x/a/b')), HUB);
  assert.deepEqual(aiDepthModel({ getItem: () => { throw new Error('denied'); } }), HUB);
  assert.deepEqual(aiDepthModel(memory('http://127.0.0.1:9/m/x/y')), { host: 'http://127.0.0.1:9/m/', model: 'x/y' });
});

test('the loader imports our vendored library, points it at the model host and one-thread runtime files', async () => {
  const imported = [];
  const libEnv = { backends: { onnx: { wasm: {} } }, allowLocalModels: true, remoteHost: 'https://huggingface.co/' };
  const canvas = { width: 4 };
  let built = null;
  const load = createAiDepthLoader({
    storage: memory('http://127.0.0.1:7/models/test/tiny'),
    importModule: async (address) => {
      imported.push(address);
      return {
        env: libEnv,
        pipeline: async (task, model) => {
          built = [task, model];
          return async (image) => ({ depth: { toCanvas: () => ({ ...canvas, image }) } });
        },
      };
    },
  });
  const estimate = await load();
  assert.deepEqual(imported, ['/vendor/transformers/transformers.min.js']);
  assert.deepEqual(built, ['depth-estimation', 'test/tiny']);
  assert.equal(libEnv.allowLocalModels, false);
  assert.equal(libEnv.remoteHost, 'http://127.0.0.1:7/models/');
  assert.deepEqual(libEnv.backends.onnx.wasm, { wasmPaths: '/vendor/transformers/', numThreads: 1 });
  assert.deepEqual(await estimate('data:image/jpeg;base64,AA'), { width: 4, image: 'data:image/jpeg;base64,AA' });

  const failing = createAiDepthLoader({ storage: memory(null), importModule: async () => { throw new Error('offline'); } });
  await assert.rejects(failing(), /offline/);
});
