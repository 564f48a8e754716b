// Imported first by the entry module: the player-mode class must be on the root before the
// stylesheet lays anything out, so the simple layout never flashes for a DIY user.
const DIY_MODE_KEY = 'quillbeat-diy-player-mode-v1';

let diy = false;
try {
  diy = globalThis.localStorage?.getItem(DIY_MODE_KEY) === '1';
} catch {
  diy = false;
}
const root = globalThis.document?.documentElement;
if (root) {
  root.classList.toggle('diy-mode-preload', diy);
  root.classList.toggle('simple-mode-preload', !diy);
}

export { DIY_MODE_KEY };
