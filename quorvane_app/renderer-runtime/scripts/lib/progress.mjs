// The renderer's progress lines, made from ffmpeg's "-progress" output.

// Takes ffmpeg's key=value lines; writes "progress <fraction>" for the frames
// written over `totalFrames`, in whole hundredths, only upward, and 1.00 when
// ffmpeg reports its end.
export function progressReporter(totalFrames, write = (line) => process.stdout.write(line)) {
  let shown = -1;
  return (line) => {
    const frame = /^frame=(\d+)\s*$/.exec(line);
    let hundredths;
    if (/^progress=end\s*$/.test(line)) hundredths = 100;
    else if (frame && totalFrames > 0) hundredths = Math.min(99, Math.floor((Number(frame[1]) / totalFrames) * 100));
    else return;
    if (hundredths <= shown) return;
    shown = hundredths;
    write(`progress ${(hundredths / 100).toFixed(2)}\n`);
  };
}
