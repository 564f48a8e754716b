// The media-store mirror: image and video blobs kept in IndexedDB are copied to the server
// ("/api/user-data/assets/{id}") and read back from there when the local store lost them.

const ASSET_ROUTE = '/api/user-data/assets/';
const HOME_DB = 'quillbeat-home-media-v1';
const HOME_KEY = 'hero-background';
const BACKGROUND_DB = 'quillbeat-custom-background-v1';
const STORE = 'media';
const HOME_SETTINGS_KEY = 'quillbeat-home-card-settings-v1';

export const HOME_MEDIA_MAX_BYTES = 80 * 1024 * 1024;
export const BACKGROUND_VIDEO_INLINE_MAX_BYTES = 18 * 1024 * 1024;

function assetUrl(id) {
  return `${ASSET_ROUTE}${encodeURIComponent(id)}`;
}

export async function backupUserAsset(id, blob) {
  const type = blob?.type || 'application/octet-stream';
  try {
    const response = await fetch(`${assetUrl(id)}?mime=${encodeURIComponent(type)}`, {
      method: 'PUT',
      headers: { 'content-type': type },
      body: blob,
    });
    return response.ok;
  } catch (error) {
    console.warn('[UserAssetBackup]', error);
    return false;
  }
}

export async function restoreUserAsset(id) {
  try {
    const response = await fetch(assetUrl(id), { cache: 'no-store' });
    return response.ok ? await response.blob() : null;
  } catch (error) {
    console.warn('[UserAssetRestore]', error);
    return null;
  }
}

export async function deleteUserAsset(id) {
  try {
    await fetch(assetUrl(id), { method: 'DELETE' });
  } catch (error) {
    console.warn('[UserAssetDelete]', error);
  }
}

/** Which kind of background file this is, or why it is refused (a user message). */
export function classifyHomeMediaFile(file) {
  if (!file) return { error: '未选择文件' };
  const type = String(file.type || '').toLowerCase();
  const name = String(file.name || '').toLowerCase();
  const kind = type.startsWith('video/') || /\.(mp4|webm|mov)$/.test(name) ? 'video'
    : type.startsWith('image/') || /\.(jpe?g|png|webp)$/.test(name) ? 'image' : null;
  if (!kind) return { error: '请选择 JPG、PNG、WebP、MP4、WebM 或 MOV 文件' };
  if (file.size > HOME_MEDIA_MAX_BYTES) return { error: '背景文件不能超过 80MB' };
  return { kind };
}

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function openDatabase(name, options) {
  return new Promise((resolve, reject) => {
    if (!globalThis.indexedDB) {
      reject(new Error('INDEXED_DB_UNAVAILABLE'));
      return;
    }
    const req = indexedDB.open(name, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE, options);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function transactionDone(tx, failure, abort) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(new Error(failure));
    tx.onabort = () => reject(new Error(abort));
  });
}

// Home media: one record, the database opened once per page.
let homeDb = null;
function homeDatabase() {
  homeDb ||= openDatabase(HOME_DB).catch((error) => {
    homeDb = null;
    throw new Error(error?.message === 'INDEXED_DB_UNAVAILABLE' ? 'INDEXED_DB_UNAVAILABLE' : 'HOME_MEDIA_DB_OPEN_FAILED');
  });
  return homeDb;
}

function homeMediaName() {
  try {
    const settings = JSON.parse(localStorage.getItem(HOME_SETTINGS_KEY) || '{}');
    return typeof settings.heroMediaName === 'string' ? settings.heroMediaName : '';
  } catch {
    return '';
  }
}

export async function writeHomeMedia(record, { upload = true } = {}) {
  const db = await homeDatabase();
  const tx = db.transaction(STORE, 'readwrite');
  const done = transactionDone(tx, 'HOME_MEDIA_WRITE_FAILED', 'HOME_MEDIA_WRITE_ABORTED');
  tx.objectStore(STORE).put(record, HOME_KEY);
  await done;
  if (upload && record?.blob) await backupUserAsset(HOME_KEY, record.blob);
  return record;
}

export async function readHomeMedia() {
  const db = await homeDatabase();
  let local = null;
  try {
    local = await request(db.transaction(STORE, 'readonly').objectStore(STORE).get(HOME_KEY));
  } catch {
    throw new Error('HOME_MEDIA_READ_FAILED');
  }
  if (local?.blob) return local;
  const blob = await restoreUserAsset(HOME_KEY);
  if (!blob) return local ?? null;
  const record = {
    blob,
    type: String(blob.type).startsWith('video/') ? 'video' : 'image',
    name: homeMediaName(),
    size: blob.size,
    updatedAt: Date.now(),
  };
  await writeHomeMedia(record, { upload: false });
  return record;
}

export async function deleteHomeMedia() {
  const db = await homeDatabase();
  const tx = db.transaction(STORE, 'readwrite');
  const done = transactionDone(tx, 'HOME_MEDIA_DELETE_FAILED', 'HOME_MEDIA_DELETE_ABORTED');
  tx.objectStore(STORE).delete(HOME_KEY);
  await done;
  await deleteUserAsset(HOME_KEY);
}

// Background videos: keyed by id, the database opened for each operation.
async function withBackgroundStore(mode, fn) {
  if (!globalThis.indexedDB) throw new Error('indexedDB unavailable');
  const db = await openDatabase(BACKGROUND_DB, { keyPath: 'id' });
  try {
    const tx = db.transaction(STORE, mode);
    const done = transactionDone(tx, 'background store failed', 'background store aborted');
    const result = await fn(tx.objectStore(STORE));
    await done;
    return result;
  } finally {
    db.close();
  }
}

export function newBackgroundVideoId(now = Date.now(), random = Math.random) {
  return `bg-video-${now}-${random().toString(16).slice(2)}`;
}

async function putBackgroundVideo(record) {
  await withBackgroundStore('readwrite', (store) => request(store.put(record)));
  await backupUserAsset(record.id, record.blob);
}

/**
 * Stores a background video and answers its media descriptor. When the local store refuses,
 * a small file is kept inline as a data address; a large one is refused with a user message.
 */
export async function storeBackgroundVideo(file) {
  if (!file || !String(file.type || '').startsWith('video/')) return { error: '请选择视频文件' };
  const id = newBackgroundVideoId();
  const name = String(file.name || '').slice(0, 120);
  const mime = String(file.type || '').slice(0, 80);
  try {
    await putBackgroundVideo({ id, blob: file, savedAt: Date.now(), name, mime, size: file.size });
    return { descriptor: { type: 'video', id, name, mime, size: file.size } };
  } catch {
    if (file.size > BACKGROUND_VIDEO_INLINE_MAX_BYTES) return { error: '视频较大，当前环境无法保存，请换小一点的视频' };
    try {
      const src = await new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(file);
      });
      return { descriptor: { type: 'video', src, name, mime, size: file.size } };
    } catch {
      return { error: '背景视频读取失败' };
    }
  }
}

export async function loadBackgroundVideo(id) {
  if (!id) return null;
  let local = null;
  try {
    local = await withBackgroundStore('readonly', (store) => request(store.get(id)));
  } catch {
    local = null;
  }
  if (local?.blob) return local.blob;
  const blob = await restoreUserAsset(id);
  if (!blob) return null;
  try {
    await putBackgroundVideo({ id, blob, savedAt: Date.now(), name: '', mime: blob.type, size: blob.size });
  } catch {
    // the server copy still plays; storing it again is best effort
  }
  return blob;
}
