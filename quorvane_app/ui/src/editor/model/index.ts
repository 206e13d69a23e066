// The clip editor's model: records, the edit project's life cycle, caption
// styles and the timeline compiler. Pure TypeScript, no React and no shell.
export * from './videoSpec';
export * from './timeline';
export * from './captionCatalog';
export * from './captionStyles';
export * from './editProject';
export * from './demoProject';
export * from './compileTimeline';
export * from './motion';
export * from './effectMath';
export * from './captionMotion';
