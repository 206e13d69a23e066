// A window opened on the clip editor (or its preview) instead of the workspace.
export function isEditorQuery(search: string): boolean {
  const query = new URLSearchParams(search);
  return query.has('editor-task') || query.get('editor-demo') === '1';
}
