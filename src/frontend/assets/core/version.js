// The one version of the page; every place that shows or sends a version reads it here.
export const QUILLBEAT_VERSION = '2.0.5';
