// The first-run visual guide: its two step tables and the placement of ring, scrim light and
// card for a target rectangle in a window. No DOM here.

export const GUIDE_SEEN_KEY = 'quillbeat-visual-guide-seen-v2';

export const SIMPLE_STEPS = Object.freeze([
  { target: 'stage', kicker: '01 / Welcome', title: 'Quillbeat 是用来听歌的视觉播放器', body: '它不是单纯歌单页：搜索或导入一首歌后，封面、歌词、粒子和镜头会跟着音乐一起动。' },
  { selector: '#search-box', kicker: '02 / Play', title: '从搜索或导入开始', body: '输入歌名、歌手或关键词即可播放；如果有本地音乐，也可以用导入入口直接放进舞台。' },
  { selector: '#bottom-bar', kicker: '03 / Control', title: '播放以后看底部控制台', body: '播放、切歌、进度、队列和歌词都集中在底部，先把它当作一个正常播放器使用就可以。' },
  { selector: '#user-btn', kicker: '04 / Account', title: '登录只是为了同步你的音乐库', body: '登录后会同步歌单、红心和播客；不登录也可以搜索和播放，不会强制卡住你。' },
  { target: 'shelf', kicker: '05 / Visual', title: '进阶视觉都放在舞台周围', body: '右侧 3D 歌单架和设置是进阶入口；先播放一首歌，再慢慢调视觉效果。' },
  { selector: '#diy-mode-btn', kicker: '06 / Settings', title: '高级功能都在设置中', body: '点击齿轮可以调整视觉、歌词、背景、预设和更多参数。' },
].map(Object.freeze));

export const DIY_STEPS = Object.freeze([
  { selector: '#diy-mode-btn', kicker: '01 / Settings', title: '齿轮打开设置', body: '设置使用非全屏浮层，视觉舞台会继续保留在背景中。' },
  { selector: '#search-box', kicker: '02 / Search', title: '搜索源和导入入口会展开', body: '顶部搜索支持多个来源，也可以继续导入歌曲和封面。' },
  { selector: '#playlist-panel', kicker: '03 / Library', title: '左侧是完整歌单和队列', body: '靠近左侧边缘可以打开歌单/队列面板，在这里管理队列、个人歌单和播客。' },
  { selector: '#fx-panel', kicker: '04 / Settings', title: '设置集中管理视觉参数', body: '在这里调节粒子、歌词、镜头、3D 歌单架、背景和预设。' },
  { selector: '#quality-control', kicker: '05 / Controls', title: '高级播放控制会补全', body: '音质、播放顺序、收藏、歌词源和更多按钮会保持可用。' },
  { target: 'shelf', kicker: '06 / Shelf', title: '3D 歌单架支持直接打开', body: '右侧的 3D 歌单架会在靠近时半透明浮现，点击卡片可打开歌单，点卡片里的播放按钮可直接播放整张歌单。' },
].map(Object.freeze));

export const stepsFor = (diyMode) => (diyMode ? DIY_STEPS : SIMPLE_STEPS);

/** Steps on these show the player bar and hold it. */
export const BAR_STEP_SELECTORS = new Set(['#bottom-bar', '#mini-queue-btn', '#immersive-btn', '#quality-control']);

export const clampStep = (index, steps) => Math.max(0, Math.min(steps.length - 1, Math.trunc(Number(index) || 0)));

/** Hint, progress and next-button texts of step i. */
export function stepTexts(index, count) {
  const last = index >= count - 1;
  return {
    hint: last ? '点击空白处完成引导' : '点击空白处也可以继续',
    progress: `${index + 1} / ${count}`,
    next: last ? '完成' : '下一步',
  };
}

const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });

/** The stage step's rectangle. */
export function stageTargetRect(win) {
  const width = Math.min(620, Math.max(260, win.width - 72));
  const height = Math.min(310, Math.max(178, 0.34 * win.height));
  return rect((win.width - width) / 2, Math.max(116, 0.32 * win.height - height / 2), width, height);
}

/** The shelf step's rectangle: the shelf's hover zone with room for its light. */
export function shelfTargetRect(zone, win) {
  const left = zone.left;
  const right = Math.min(win.width - 12, zone.right + 18);
  return rect(left, zone.top - 26, right - left, zone.bottom - zone.top + 52);
}

/** The settings step without a visible button: where the button would be. */
export function diyFallbackRect(win) {
  const right = Math.max(116, win.width - 26);
  return rect(right - 88, 16, 88, 38);
}

/** The union of rectangles that have a size. */
export function unionRect(rects) {
  const real = rects.filter((r) => r && r.right - r.left > 0 && r.bottom - r.top > 0);
  if (!real.length) return null;
  const left = Math.min(...real.map((r) => r.left));
  const top = Math.min(...real.map((r) => r.top));
  return rect(left, top, Math.max(...real.map((r) => r.right)) - left, Math.max(...real.map((r) => r.bottom)) - top);
}

/** kind: 'shelf' | 'bar' | 'element'. */
export function ringRect(target, kind, win) {
  const pad = kind === 'shelf' ? 14 : kind === 'bar' ? 10 : 8;
  const left = Math.max(12, target.left - pad);
  const top = Math.max(12, target.top - pad);
  const width = Math.max(44, Math.min(win.width - left - 12, target.width + 2 * pad));
  const height = Math.max(38, Math.min(win.height - top - 12, target.height + 2 * pad));
  return { left, top, width, height, radius: kind === 'shelf' ? 28 : kind === 'bar' ? 20 : 16 };
}

/** The scrim's light centre, in percent of the window with two decimals. */
export function scrimLight(target, win) {
  const pct = (v, total) => `${(total > 0 ? (v / total) * 100 : 50).toFixed(2)}%`;
  return { gx: pct(target.left + target.width / 2, win.width), gy: pct(target.top + target.height / 2, win.height) };
}

/** The card's width and place: below the target when it fits, else above. */
export function cardPlacement(target, win, cardHeight) {
  const height = cardHeight > 0 ? cardHeight : 170;
  const width = Math.min(326, win.width - 32);
  const left = Math.max(16, Math.min(win.width - width - 16, target.left + target.width / 2 - width / 2));
  const below = target.top + target.height + 18;
  const top = below + height < win.height - 16 ? below : Math.max(16, target.top - height - 18);
  return { left, top, width };
}
