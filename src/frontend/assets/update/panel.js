// Draws the update entry and panel from the state record, and the panel's GSAP motion (plain
// class switches when GSAP is absent). Release texts reach the DOM only as text.
import { closeGsapModal, openGsapModal } from '../ui/modal.js';
import {
  clampProgress, noteItems, ringDashOffset, updateButtonLabel, updateClasses, updateFootnote, HERO_IDLE,
} from './state.js';

const $ = (id) => document.getElementById(id);
const gsapLib = () => globalThis.gsap || null;

export function renderUpdatePreviewPanel(state) {
  const version = $('update-modal-version');
  if (version) version.textContent = `v${state.version}`;
  const hero = $('update-hero-main');
  if (hero) hero.textContent = state.hero || HERO_IDLE;
  const list = $('update-list');
  if (list) {
    list.replaceChildren(...noteItems(state).map(({ index, text }) => {
      const item = document.createElement('li');
      item.className = 'update-item';
      const dot = document.createElement('span');
      dot.className = 'update-item-dot';
      dot.setAttribute('data-index', index);
      const body = document.createElement('span');
      body.textContent = text;
      item.append(dot, body);
      return item;
    }));
  }
  syncUpdatePreviewStateClass(state);
  updateUpdatePreviewProgress(state);
}

export function syncUpdatePreviewStateClass(state) {
  const classes = updateClasses(state);
  const entry = $('update-entry');
  for (const [name, on] of Object.entries(classes.entry)) entry?.classList.toggle(name, on);
  const panel = document.querySelector('#update-modal .update-modal');
  for (const [name, on] of Object.entries(classes.panel)) panel?.classList.toggle(name, on);
  const button = $('update-primary-btn');
  if (button) button.disabled = classes.buttonDisabled;
  const label = $('update-btn-label');
  if (label) label.textContent = updateButtonLabel(state);
  const footnote = $('update-footnote');
  if (footnote) footnote.textContent = updateFootnote(state);
}

export function updateUpdatePreviewProgress(state) {
  const percent = clampProgress(state.progress);
  const fill = $('update-btn-fill');
  if (fill) fill.style.width = `${percent}%`;
  $('update-progress-ring')?.setAttribute('stroke-dashoffset', ringDashOffset(percent));
}

let breathing = [];

export function showUpdateEntry(on) {
  const entry = $('update-entry');
  if (!entry) return;
  const gsap = gsapLib();
  for (const tween of breathing) tween.kill?.();
  breathing = [];
  entry.classList.toggle('available', on);
  entry.setAttribute('aria-hidden', on ? 'false' : 'true');
  if (!gsap) return;
  gsap.killTweensOf(entry);
  if (!on) {
    gsap.set(entry, { clearProps: 'all' });
    return;
  }
  gsap.fromTo(entry, { opacity: 0, y: -6, scale: 0.92, filter: 'blur(6px)' },
    { opacity: 1, y: 0, scale: 1, filter: 'blur(0px)', duration: 0.62, delay: 0.18, ease: 'expo.out' });
  breathing.push(gsap.to(entry, {
    y: -1.4, boxShadow: '0 0 14px rgba(255, 210, 120, 0.35)', duration: 1.3, ease: 'sine.inOut', repeat: -1, yoyo: true, delay: 0.8,
  }));
  const ring = entry.querySelector('svg');
  if (ring) breathing.push(gsap.to(ring, { rotation: 18, duration: 1.9, ease: 'sine.inOut', repeat: -1, yoyo: true }));
}

export function openUpdateMask() {
  const mask = $('update-modal');
  if (!mask) return;
  mask.setAttribute('aria-hidden', 'false');
  const gsap = gsapLib();
  const entry = $('update-entry');
  if (gsap && entry?.classList.contains('available')) {
    gsap.fromTo(entry, { scale: 0.93 }, { scale: 1, duration: 0.42, ease: 'back.out(1.7)' });
  }
  openGsapModal(mask);
  if (!gsap) return;
  const panel = mask.querySelector('.update-modal');
  const head = panel.querySelectorAll('.update-kicker, .update-version, .update-hero');
  gsap.fromTo(head, { x: -7, opacity: 0, filter: 'blur(5px)' },
    { x: 0, opacity: 1, filter: 'blur(0px)', duration: 0.5, ease: 'power3.out', stagger: 0.045, delay: 0.1 });
  const items = panel.querySelectorAll('.update-item');
  if (items.length) gsap.fromTo(items, { x: -8, opacity: 0 }, { x: 0, opacity: 1, duration: 0.34, stagger: 0.055, delay: 0.25 });
  gsap.fromTo(panel.querySelector('.update-actions'), { y: 8, opacity: 0 }, { y: 0, opacity: 1, duration: 0.36, delay: 0.42 });
}

export function closeUpdateMask() {
  const mask = $('update-modal');
  if (!mask) return;
  mask.setAttribute('aria-hidden', 'true');
  closeGsapModal(mask);
}

export function pulseUpdateReady() {
  const gsap = gsapLib();
  if (!gsap) return;
  const entry = $('update-entry');
  if (entry) {
    gsap.fromTo(entry, { scale: 0.96 }, {
      scale: 1.04, filter: 'drop-shadow(0 0 8px rgba(255, 210, 120, 0.7))', duration: 0.34, yoyo: true, repeat: 1,
    });
  }
  const button = $('update-primary-btn');
  if (button) gsap.to(button, { boxShadow: '0 0 18px rgba(255, 210, 120, 0.6)', duration: 0.42, yoyo: true, repeat: 1 });
}

export function pressUpdateButton() {
  const button = $('update-primary-btn');
  gsapLib()?.fromTo(button, { scale: 0.985 }, { scale: 1, duration: 0.34, ease: 'back.out(1.45)' });
}

export function pulseUpdateShadow() {
  const panel = document.querySelector('#update-modal .update-modal');
  gsapLib()?.fromTo(panel, { boxShadow: '0 0 0 rgba(255, 210, 120, 0)' },
    { boxShadow: '0 0 32px rgba(255, 210, 120, 0.45)', duration: 0.4, yoyo: true, repeat: 1 });
}
