// One scene cut from the source recording: the source decoded once, each
// layout frame a canvas crop of that frame (facecam, gameplay, map), the
// blurred fill of the "blurred" layout, the shade, the optional header and
// the HUD divider of the "game-ui" layout.
import { memo, useCallback, useMemo, type CSSProperties } from 'react';
import type { RealVideoSegmentItem } from '../editor/model';
import { useCompositionConfig, useCurrentFrame, useDisplayScale } from './context';
import { cameraAt, clipTrim, cropRegion, fitCrop, layoutFramesAt, type Camera, type LayoutFrame } from './layouts';
import { SourceVideo, VideoCrop } from './media';
import { fill } from './Sequence';

/** A source address as the page can load it: URLs as they are, else a file of the page's own assets. */
export function staticFile(src: string): string {
  return /^[a-z][a-z0-9+.-]*:/i.test(src) ? src : `/${src.replace(/^\/+/, '')}`;
}

const BLUR_GROW_PX = 42;

function frameRadius(frame: LayoutFrame): string | number {
  if (frame.mask === 'circle') return '50%';
  if (frame.mask === 'rounded') return frame.borderRadius || 12;
  return frame.borderRadius;
}

// A crop function that only changes when what it draws changes.
function useCrop(region: LayoutFrame['sourceRegion'], camera: Camera, w: number, h: number, fit: LayoutFrame['fit']) {
  const { x, y, width, height } = region;
  const { focusX, focusY, zoom } = camera;
  return useCallback((sw: number, sh: number) => {
    const source = { width: sw, height: sh };
    const out = { width: w, height: h };
    return fitCrop(cropRegion({ x, y, width, height }, { focusX, focusY, zoom }, source, out), source, out, fit);
  }, [x, y, width, height, focusX, focusY, zoom, w, h, fit]);
}

const FrameView = memo(function FrameView(props: { frame: LayoutFrame; camera: Camera; gameplay: boolean }) {
  const { width: W, height: H } = useCompositionConfig();
  const scale = useDisplayScale();
  const { frame } = props;
  const r = frame.outputRect;
  const w = Math.round(r.width * W);
  const h = Math.round(r.height * H);
  // Only the gameplay frame follows the camera; the others show their whole region.
  const camera = props.gameplay ? props.camera
    : { focusX: frame.sourceRegion.x + frame.sourceRegion.width / 2, focusY: frame.sourceRegion.y + frame.sourceRegion.height / 2, zoom: 1 };
  const crop = useCrop(frame.sourceRegion, camera, w, h, frame.fit);
  const radius = frameRadius(frame);
  const box: CSSProperties = {
    position: 'absolute', left: Math.round(r.x * W), top: Math.round(r.y * H), width: w, height: h, overflow: 'hidden',
    borderRadius: radius, zIndex: frame.zIndex,
    boxShadow: frame.zIndex > 1 ? '0 18px 42px rgba(2, 6, 23, 0.55)' : undefined,
  };
  return (
    <div style={box} data-frame-role={frame.role}>
      <VideoCrop width={w} height={h} scale={scale} crop={crop} />
      {frame.borderWidth > 0 ? (
        <div style={{ ...fill, borderRadius: radius, boxSizing: 'border-box', border: `${frame.borderWidth}px solid rgba(255, 255, 255, 0.9)` }} />
      ) : null}
    </div>
  );
});

function BlurredFill(props: { region: LayoutFrame['sourceRegion']; camera: Camera }) {
  const { width: W, height: H } = useCompositionConfig();
  const w = W + 2 * BLUR_GROW_PX;
  const h = H + 2 * BLUR_GROW_PX;
  // Blurred anyway: an eighth of the pixels looks the same and costs far less.
  const crop = useCrop(props.region, props.camera, w, h, 'cover');
  return (
    <div style={{ position: 'absolute', left: -BLUR_GROW_PX, top: -BLUR_GROW_PX, width: w, height: h, transform: 'scale(1.08)',
      filter: 'blur(30px) brightness(0.48) saturate(1.14)' }}>
      <VideoCrop width={w} height={h} scale={0.125} crop={crop} />
    </div>
  );
}

function SceneHeader(props: { type: string; title: string; accent: string }) {
  return (
    <div style={{ position: 'absolute', left: 28, top: 34, right: 28, color: '#fff', zIndex: 5 }}>
      <div style={{ fontSize: 22, fontWeight: 900, color: props.accent, letterSpacing: 1 }}>{props.type.replace('_', ' ').toUpperCase()}</div>
      <div style={{ fontSize: 34, fontWeight: 800, lineHeight: 1.1 }}>{props.title}</div>
    </div>
  );
}

export function HudDivider() {
  const { height } = useCompositionConfig();
  return (
    <div style={{ position: 'absolute', left: 0, right: 0, top: Math.round(0.312 * height) - 9, height: 18, zIndex: 4,
      background: 'linear-gradient(90deg, #22D3EE, #FACC15 48%, #FB7185)', boxShadow: '0 0 24px rgba(34, 211, 238, 0.75)' }}>
      <div style={{ position: 'absolute', left: 0, right: 0, top: 5, height: 2, background: 'rgba(2, 6, 23, 0.55)' }} />
      <div style={{ position: 'absolute', left: 0, right: 0, bottom: 5, height: 2, background: 'rgba(2, 6, 23, 0.55)' }} />
    </div>
  );
}

export const SHADE = 'linear-gradient(180deg, rgba(2,6,23,0.24) 0%, rgba(2,6,23,0) 32%, rgba(2,6,23,0.62) 100%)';

export function VideoScene({ item }: { item: RealVideoSegmentItem }) {
  const { fps } = useCompositionConfig();
  const frame = useCurrentFrame();
  const tMs = (Math.max(0, frame) / fps) * 1000;
  const { layout, frames } = layoutFramesAt(item.reframe, tMs);
  const camera = cameraAt(item.reframe, tMs);
  const trim = useMemo(() => clipTrim(item), [item]);
  const ordered = [...frames].sort((a, b) => a.zIndex - b.zIndex);
  const gameplay = frames.find((f) => f.role === 'gameplay') ?? frames[0];
  return (
    <div style={{ ...fill, background: '#020617', overflow: 'hidden' }} data-scene={item.segmentId} data-layout={layout.id}>
      <SourceVideo src={staticFile(item.src)} startFrame={trim.startFrame} endFrame={trim.endFrame} playbackRate={trim.playbackRate}>
        {layout.background === 'blurred' && gameplay ? <BlurredFill region={gameplay.sourceRegion} camera={camera} /> : null}
        {ordered.map((f) => <FrameView key={f.id} frame={f} camera={camera} gameplay={f === gameplay} />)}
      </SourceVideo>
      <div style={{ ...fill, background: SHADE, zIndex: 3 }} />
      {item.segmentHeaderEnabled ? <SceneHeader type={item.segmentType} title={item.title} accent={item.palette?.accent ?? '#FACC15'} /> : null}
      {layout.hudDivider ? <HudDivider /> : null}
    </div>
  );
}
