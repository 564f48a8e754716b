// What the library panel does when it opens: which tab it shows, whether it scrolls to the
// playing row, and where that row lands. No DOM here; the panel module applies the plan.

export const OPEN_PROTECT_MS = 1400;
export const PLAYING_SCROLL_GAP_MS = 650;
export const OWED_REDRAW_DELAY_MS = 180;
export const PLAYING_ROW_AT = 0.34;

/**
 * keepTab: the opener asked to keep the current tab (pinning, the phone's drawer, a tab chosen
 * elsewhere while the panel was closed). Otherwise an empty queue on the queue tab gives way to
 * the playlists, and a queue with a current item brings the queue forward and its playing row
 * into view, the scroll at most once per 650 ms.
 */
export function panelOpenPlan({ keepTab, tab, queueLength, currentIndex, now, lastPlayingScrollAt = -Infinity }) {
  if (keepTab) return { tab: null, scrollToPlaying: false };
  if (queueLength <= 0) return { tab: tab === 'queue' ? 'playlists' : null, scrollToPlaying: false };
  if (currentIndex >= 0 && currentIndex < queueLength) {
    return { tab: tab === 'queue' ? null : 'queue', scrollToPlaying: now - lastPlayingScrollAt >= PLAYING_SCROLL_GAP_MS };
  }
  return { tab: null, scrollToPlaying: false };
}

/** The pane's scroll position that puts a row's top at 34 % of the pane's height. */
export function playingRowScrollTop(rowTop, paneHeight, maxScroll) {
  const want = rowTop - paneHeight * PLAYING_ROW_AT;
  return Math.round(Math.min(Math.max(0, want), Math.max(0, maxScroll)));
}

export function openProtected(now, openedAt) {
  return now - openedAt < OPEN_PROTECT_MS;
}
