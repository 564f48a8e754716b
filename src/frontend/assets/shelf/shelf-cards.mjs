// The shelf's card pool: one glass card (canvas texture on a shared plane) per item in the
// window around the centre, the cover images they draw, and each card's redraw when what it
// shows changed.
import { cardWindow } from './shelf-model.mjs';
import { CARD_H, CARD_W, paintCard } from './shelf-draw.mjs';

const CARD_PLANE = [2.05, 1.025];
const SAFE_IMAGE = /^(https?:|data:image\/|blob:|\/)/i;

/** A 2D canvas of w × h px; without a 2D context it throws (`what` names the canvas). */
export function canvasOf(doc, w, h, what) {
  const canvas = doc.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext?.('2d');
  if (!ctx) throw new Error(`Shelf ${what} canvas is unavailable`);
  return { canvas, ctx };
}

// A short stand-in for a cover address in a draw key (data addresses run to many kilobytes).
const coverTag = (address) => (address ? `${address.length}:${address.slice(-32)}` : '');
export const itemKey = (item, i) => (item?.type === 'queue' ? `queue:${item.queueIndex}` : item?.playlistId ?? `item:${i}`);
export const providerTag = (item) => (item?.provider === 'kugou' ? 'KG' : item?.provider === 'qq' ? 'QQ' : '');

/**
 * deps: {THREE, document, window, settings (live visual record), coverOf(item) → address,
 *        state (the shelf's record: reads group, items, centre, centreTarget, selected, currentIndex,
 *        beatBucket, time, input; owns cards)}
 */
export function createCardPool(deps) {
  const { THREE, document: doc, window: win, settings, state: s } = deps;
  const cardGeometry = new THREE.PlaneGeometry(...CARD_PLANE);
  const images = new Map(); // address → {image, state}

  function makeCard(index) {
    const { canvas, ctx } = canvasOf(doc, CARD_W, CARD_H, 'card');
    const texture = new THREE.CanvasTexture(canvas);
    const material = new THREE.MeshBasicMaterial({ map: texture, transparent: true, side: THREE.DoubleSide, opacity: 0.96,
      depthTest: false, depthWrite: false });
    const mesh = new THREE.Mesh(cardGeometry, material);
    mesh.userData.shelfCard = index;
    const card = { index, item: s.items[index], mesh, canvas, ctx, texture, drawKey: '', float: 0, pulse: 0, drawn: 0 };
    s.group.add(mesh);
    s.cards.set(index, card);
    return card;
  }

  function dropCard(card) {
    s.group?.remove(card.mesh);
    card.texture.dispose();
    card.mesh.material.dispose();
  }

  function clearCards() {
    for (const card of s.cards.values()) dropCard(card);
    s.cards.clear();
  }

  function buildWindow(budget) {
    const wanted = new Set(cardWindow(s.centreTarget, s.items.length));
    for (const [index, card] of s.cards) {
      if (!wanted.has(index)) {
        dropCard(card);
        s.cards.delete(index);
      }
    }
    let built = 0;
    for (const index of wanted) {
      if (s.cards.has(index)) continue;
      if (built >= budget) break;
      makeCard(index);
      built += 1;
    }
  }

  function imageFor(address) {
    if (!address || !SAFE_IMAGE.test(address)) return { image: null, state: 'none', address: '' };
    let entry = images.get(address);
    if (!entry) {
      if (images.size > 96) images.delete(images.keys().next().value);
      entry = { image: null, state: 'loading', address };
      images.set(address, entry);
      const img = new win.Image();
      img.crossOrigin = 'anonymous';
      img.decoding = 'async';
      img.onload = () => { entry.image = img; entry.state = 'ready'; };
      img.onerror = () => { entry.state = 'failed'; };
      img.src = address;
    }
    return entry;
  }

  function isCurrent(item) {
    return item?.type === 'queue' && item.queueIndex === s.currentIndex;
  }

  // One scratch canvas serves every card's blur (cards are drawn one at a time).
  let scratch = null;
  function scratchCanvas() {
    if (!scratch) scratch = canvasOf(doc, CARD_W, CARD_H, 'card').canvas;
    return scratch;
  }

  function drawCard(card, centreIdx, accent, epoch) {
    const { item } = card;
    const o = Math.abs(card.index - s.centre);
    const centre = card.index === centreIdx;
    const blur = Math.min(5, Math.floor(o));
    const cover = imageFor(deps.coverOf(item));
    const current = isCurrent(item);
    const live = centre || current || o < 1.5;
    const key = [itemKey(item, card.index), item?.title, item?.sub, item?.tag, coverTag(cover.address), cover.state, centre ? 1 : 0,
      card.index === s.selected ? 1 : 0, blur, centre ? s.beatBucket : 0, settings.shelfAccentColor, settings.shelfBgOpacity,
      live ? epoch : 0].join('|');
    if (key === card.drawKey) return;
    card.drawKey = key;
    paintCard(card.ctx, {
      item, image: cover.state === 'ready' ? cover.image : null, accent, bgOpacity: Number(settings.shelfBgOpacity) || 0.9,
      centre, selected: card.index === s.selected, current, blur, bass: Math.min(1, s.input?.bass ?? 0), time: s.time,
      providerTag: providerTag(item), scratch: blur > 0 ? scratchCanvas() : null,
    });
    card.texture.needsUpdate = true;
    card.drawn += 1;
  }

  return { buildWindow, clearCards, drawCard, imageFor };
}
