// The stage presets, in the order of their cards in the effects panel. A preset is one module
// here plus one line in this list; its id (preset-ids.mjs) is what the visual settings store.
// DOM-free: the layers of the presets that draw objects of their own load with the stage.
import topography from './topography.mjs';
import strobe from './strobe.mjs';
import coverField from './cover-field.mjs';
import particleClock from './particle-clock.mjs';
import skull from './skull.mjs';
import galaxy from './galaxy.mjs';
import vinyl from './vinyl.mjs';
import planet from './planet.mjs';
import tunnel from './tunnel.mjs';
import voidPreset from './void.mjs';
import hexagram from './hexagram.mjs';

// What a preset is unless its module says otherwise.
const TRAITS = Object.freeze({
  card: true, // has a card in the panel's preset grid
  transitionSeconds: 0.24,
  drawsField: true, // false: the particle field and the back cover hide, the preset draws its own objects
  fieldBloom: true, // the field's bloom pass may run
  pointerRipples: false, // the pointer picks the cover plane and ripples it
  quickCoverMix: false, // a new cover blends in quickly
  backgroundAsCoverParticles: false, // "专辑预设渲染图片" turns the background image into the particle cover
  particleDim: 1, // the field's brightness target
  lyricLayout: 'field', // 'field' | 'galaxy' (camera-locked lyrics framed wide) | 'skull' (lyrics at the skull's mouth)
  shelfLayout: 'default', // 'default' | 'galaxy' (wider cards and focus) | 'skull' (column beside the skull, cards face the camera)
  audioBands: 'blended', // 'blended' | 'separated': how bass, mid and treble come from the audio features
  audioWeights: Object.freeze([1.58, 0.42, 1.82, 2.28]), // separated bands: [bass, beat, mid, treble] weights
  shapeAudio: null, // (out, beat, intensity) → beat: a last touch on the separated bands
  lightPrefetch: false, // beat analysis ahead of the queue holds back while it shows
  oldSchemaId: null, // the id records of the previous schema stored it under
  defaults: Object.freeze({}), // visual-settings fields of its own
  panel: null, // {kind, configLabel, protectMs, toggleToasts?, sliders?, rows(ui), sync?, input?, change?, click?}
  layer: null, // {name, load(), create(module, context)}; null: the shared particle field draws it alone
});

export const PRESET_LIST = Object.freeze([
  topography,
  strobe,
  coverField,
  particleClock,
  skull,
  galaxy,
  vinyl,
  planet,
  tunnel,
  voidPreset,
  hexagram,
].map((p) => Object.freeze({ ...TRAITS, ...p })));

// By id (ids run 0…n-1 without gaps).
const BY_ID = Object.freeze([...PRESET_LIST].sort((a, b) => a.id - b.id));
if (BY_ID.some((p, i) => p.id !== i)) throw new Error('preset ids must run 0…n-1');

export const PRESETS_BY_ID = BY_ID;
export const PRESET_COUNT = BY_ID.length;

/** The preset with that id; an unknown id answers the cover field. */
export function presetById(id) { return BY_ID[id] ?? BY_ID[0]; }

/** The presets that have a trait (a truthy value). */
export function presetsWith(trait) { return PRESET_LIST.filter((p) => p[trait]); }
