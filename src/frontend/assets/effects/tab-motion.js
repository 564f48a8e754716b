// The effects panel's motion tab: the picture's basics, the camera and overlay switches, and the 3D
// shelf with its camera, presence, colour, sliders and the gesture camera.

/** doc: the page; rows: the panel's row builders. Fills the overlay and stage folds; answers the basics section. */
export function buildMotionTab({ doc, rows }) {
  const { label, segmentControl, switchGrid, slidersOf } = rows;
  const basics = rows.section('fx-motion-basics', 'motion', '画面基础');
  basics.append(...slidersOf('motion'));
  const overlay = doc.getElementById('fx-overlay-fold');
  overlay.replaceChildren(label('镜头与叠加'), switchGrid('overlay'), ...slidersOf('overlay'));
  const stageFold = doc.getElementById('fx-stage-fold');
  stageFold.replaceChildren(label('3D 歌单架'), segmentControl('shelf-seg'),
    label('歌单架镜头'), segmentControl('shelf-camera-seg'),
    label('歌单架显示'), segmentControl('shelf-presence-seg'), switchGrid('shelf'),
    label('歌单架外观'), rows.colorRow('shelf-accent-picker', '歌单架颜色', 'shelfAccentColor', 'resetShelfAccentColor'),
    label('歌单架参数'), ...slidersOf('shelf'),
    label('摄像头交互'), segmentControl('cam-seg'));
  overlay.before(basics);
  return basics;
}
