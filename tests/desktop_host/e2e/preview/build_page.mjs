// Builds the preview test page for a test that serves it itself (the
// WebKitGTK window test) and prints the folder it was written to.
// usage: node build_page.mjs <ui folder> <work folder>
import { buildPreviewPage } from '../harness.mjs';

const [uiDir, workDir] = process.argv.slice(2);
console.log(await buildPreviewPage(uiDir, workDir));
