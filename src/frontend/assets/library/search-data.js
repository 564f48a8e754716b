// The data rows the search ranking reads: which titles have known first artists, which words
// mark a variant recording, and the singer whose catalogue only QQ Music carries.

// Each row: the written forms of one title and the artists who first released it.
export const knownTitleArtists = Object.freeze([
  Object.freeze({ titles: Object.freeze(['晴天']), artists: Object.freeze(['周杰伦']) }),
  Object.freeze({ titles: Object.freeze(['See You Again', 'SeeYouAgain']), artists: Object.freeze(['Wiz Khalifa', 'Charlie Puth']) }),
]);

// A query naming one of these asks for a variant, so variants are not pushed down.
export const VARIANT_QUERY_WORDS = Object.freeze([
  'live', '现场', '翻唱', 'cover', '伴奏', 'instrumental', 'remix', 'dj', '片段', 'demo', '女声', '男声', 'karaoke',
]);

// The actress whose name + "版" marks a film/drama rendition.
export const VARIANT_ACTRESS = '刘亦菲';

// Tested case-insensitively against name + artist + album.
export const VARIANT_TEXT_PATTERN = new RegExp([
  '翻唱', 'cover', '伴奏', 'instrumental', 'remix', '片段', 'demo', '女声', '男声', 'karaoke',
  '完整版\\s*cover', '抖音版', 'dj版', '合唱版', '改编版', `${VARIANT_ACTRESS}版`, '超燃', '硬曲', '剪辑', '二创',
  'tribute', 'made\\s*famous\\s*by',
].join('|'), 'i');

// The QQ-only singer: simplified, traditional, Latin (optional space between names).
export const QQ_ONLY_SINGER_PATTERN = /周杰伦|周杰倫|jay\s*chou/i;
export const QQ_ONLY_SINGER_GIVEN_NAME = 'jay';
