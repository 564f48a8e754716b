// Binds the 3D lyric lines to the lyrics controller, the player and the stage's one loop.
// The three.js part loads lazily once the stage is up; without WebGL nothing is drawn.
import { onBootPhase } from '../../core/boot-phases.js';
import { registerActions } from '../../core/actions.js';
import { registerTestSnapshot } from '../../core/test-view.js';
import { showToast } from '../../core/toast.js';
import { stageSystem, whenStage } from '../../stage/stage-area.js';
import { normalizeLyricFlowMode, saveVisualSettings } from '../../stage/visual-settings.mjs';
import { FLOW_MODE_LABELS } from './lyric-flow.mjs';
import { shelfState } from '../../shelf/shelf-state.mjs';

let lyricStage = null;

/** The lyric stage once built (null before, or without WebGL). */
export const lyricStageLines = () => lyricStage;

/** The live visual record the lines read (null without a stage). */
export const lyricStageSettings = () => stageSystem()?.stage?.settings ?? null;

/** Sets the flow mode: clears the lines, saves the record and says so. */
export function setLyricFlowMode(mode) {
  const stage = stageSystem()?.stage;
  if (!stage?.available) return;
  const next = normalizeLyricFlowMode(mode);
  stage.settings.lyricFlowMode = next;
  lyricStage?.setFlowMode(next);
  saveVisualSettings(window.localStorage, stage.settings);
  showToast(`歌词效果: ${FLOW_MODE_LABELS[next]}`);
}

const colourKey = (s) => [s.lyricColorMode, s.lyricColor, s.lyricHighlightMode, s.lyricHighlightColor, s.lyricGlowLinked,
  s.lyricGlowColor].join('|');

/**
 * env: {lyrics (controller), onLyricsChange(fn), lyricsVisibility(), player,
 *       followSwitch(on) (the record's switch was flipped elsewhere, e.g. by an archive)}
 */
export function mountStageLines(env) {
  registerActions('value', { setLyricFlowMode });
  // The latest list wins, including the title line a starting track shows before its lyrics load.
  let lines = env.lyrics.active().lines;
  env.onLyricsChange((active) => { lines = active?.lines ?? []; });

  onBootPhase('interface', () => whenStage((system) => {
    const stage = system?.stage;
    if (!stage?.available) return;
    import('./lyric-lines.mjs').then(({ createLyricStage }) => {
      lyricStage = createLyricStage({ THREE: stage.THREE, stage, document, settings: stage.settings, toast: showToast,
        skull: () => system.effects?.skull ?? null, shelf: shelfState,
        onPalette: () => system.effects?.applySkullTint() });
      let palette = null;
      let colours = '';
      let failed = false;
      const fail = (error) => {
        // Once is enough: the same fault would repeat every frame.
        if (!failed) console.warn('[Lyrics] stage lines failed:', error);
        failed = true;
      };
      const input = { on: false, playing: false, lines: [], time: 0, title: '', artist: '', trackDuration: NaN };
      stage.on('frame', (dt) => {
        const settings = stage.settings;
        const coverPalette = system.cover?.palette ?? null;
        const key = colourKey(settings);
        if (coverPalette !== palette || key !== colours) {
          palette = coverPalette;
          colours = key;
          lyricStage.setCoverPalette(coverPalette);
        }
        const { player } = env;
        const track = player.currentTrack?.() ?? null;
        const element = player.element;
        const on = settings.particleLyrics !== false;
        if (on !== env.lyricsVisibility()) env.followSwitch?.(on);
        input.on = on && env.lyricsVisibility();
        input.playing = Boolean(player.playing);
        input.lines = lines;
        input.time = element?.currentTime ?? 0;
        input.title = track ? track.name || track.title || '' : '';
        input.artist = track?.artist ?? '';
        input.trackDuration = element?.duration;
        try {
          lyricStage.updateLyricTimeline(input);
        } catch (error) {
          fail(error);
        }
      });
      // Placed after the cameras and the skull have moved this frame, so the lines sit where they are drawn.
      stage.on('afterCamera', (dt) => {
        try {
          lyricStage.updateLyricStage(dt);
        } catch (error) {
          fail(error);
        }
      });
    }, (error) => console.warn('[Lyrics] stage lines unavailable:', error));
  }));

  registerTestSnapshot('lyricStage', () => lyricStage?.snapshot() ?? null);
}
