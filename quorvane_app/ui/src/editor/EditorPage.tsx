// The clip editor window's page, loaded on demand by the root.
import './editor.css';
import { EditorWindow } from './EditorWindow';

export { EditorWindow };
export default EditorWindow;
