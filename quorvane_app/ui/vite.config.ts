import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import pkg from './package.json';
import { firstScreenPreloads } from './src/build/firstScreenPreloads';

// The build output becomes the program's compiled-in asset store, so it must
// hold no inline script: the content security policy admits only same-origin
// scripts and the hashes the asset packer computes.
export default defineConfig({
  plugins: [
    react(),
    firstScreenPreloads({
      screenModules: ['src/boot.tsx', 'src/workspace/Workspace.tsx'],
      font: /inter-latin-wght-normal-[^/]*\.woff2$/,
      images: ['/brand/quorvane-icon.svg'],
    }),
  ],
  // The product's version comes from CMake when it builds the UI; a build or
  // test run without it takes the package's, which a test keeps equal.
  define: { __APP_VERSION__: JSON.stringify(process.env.QV_PRODUCT_VERSION || pkg.version) },
  base: '/',
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  // The preview draws with the renderer's own number modules, outside the UI's folder.
  server: { host: '127.0.0.1', port: 1421, strictPort: true, fs: { allow: ['.', '../renderer-runtime/scripts/lib'] } },
  // Timeouts only catch hangs: the tables run on loaded CI machines too.
  test: { environment: 'node', testTimeout: 30_000 },
});
