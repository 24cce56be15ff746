// Rewrites a linked WebAssembly module's data section so that active segments whose gaps are
// short become one: the optimiser splits the animation frames at every run of zero bytes into
// tens of thousands of segments, each with its own header (index, offset expression, size),
// which compresses far worse than the zeros it leaves out. The memory image is the same
// (memory starts zero-filled, and a gap is written as zeros).
//   node pack_data.js MODULE.wasm [MAX_GAP]
'use strict';
const fs = require('fs');

const [file, maxGapText] = process.argv.slice(2);
const MaxGap = maxGapText ? Number(maxGapText) : 256;  // bytes of zeros written to join two segments

function fail(message) {
  console.error(`pack_data: ${file}: ${message}`);
  process.exit(1);
}

const bytes = fs.readFileSync(file);
let at = 0;
function u32() {
  let value = 0, shift = 0, byte;
  do {
    byte = bytes[at++];
    value += (byte & 0x7F) * 2 ** shift;
    shift += 7;
  } while (byte & 0x80);
  return value;
}
function s32() {
  let value = 0, shift = 0, byte;
  do {
    byte = bytes[at++];
    value |= (byte & 0x7F) << shift;
    shift += 7;
  } while (byte & 0x80);
  if (shift < 32 && (byte & 0x40)) value |= -1 << shift;
  return value;
}
function leb(value, signed) {
  const out = [];
  for (;;) {
    let byte = value & 0x7F;
    value = signed ? value >> 7 : Math.floor(value / 128);
    const done = signed ? (value === 0 && !(byte & 0x40)) || (value === -1 && (byte & 0x40)) : value === 0;
    if (!done) byte |= 0x80;
    out.push(byte);
    if (done) return Buffer.from(out);
  }
}

if (bytes.readUInt32LE(0) !== 0x6D736100) fail('not a WebAssembly module');
at = 8;
const sections = [];
while (at < bytes.length) {
  const id = bytes[at++];
  const size = u32();
  sections.push({ id, start: at, end: at + size });
  at += size;
}

const data = sections.find((s) => s.id === 11);
if (!data) process.exit(0);
at = data.start;
const count = u32();
const segments = [];
for (let i = 0; i < count; ++i) {
  const flags = u32();
  // Only active segments of memory 0 placed at a constant: a passive one is named by index
  // in the code (memory.init, data.drop), and joining would renumber it.
  if (flags !== 0) fail(`segment ${i} is not an active segment at a constant offset (flags ${flags})`);
  if (bytes[at++] !== 0x41) fail(`segment ${i}'s offset is not an i32.const`);
  const offset = s32();
  if (bytes[at++] !== 0x0B) fail(`segment ${i}'s offset expression does not end`);
  const size = u32();
  segments.push({ offset: offset >>> 0, content: bytes.subarray(at, at + size) });
  at += size;
}

segments.sort((a, b) => a.offset - b.offset);
const joined = [];
for (const segment of segments) {
  const last = joined[joined.length - 1];
  const lastEnd = last ? last.offset + last.length : 0;
  if (last && segment.offset < lastEnd) fail('segments overlap');
  if (last && segment.offset - lastEnd <= MaxGap) {
    if (segment.offset > lastEnd) last.parts.push(Buffer.alloc(segment.offset - lastEnd));
    last.parts.push(segment.content);
    last.length = segment.offset + segment.content.length - last.offset;
  } else {
    joined.push({ offset: segment.offset, length: segment.content.length, parts: [segment.content] });
  }
}

const body = [leb(joined.length, false)];
for (const segment of joined)
{
  body.push(leb(0, false), Buffer.from([0x41]), leb(segment.offset | 0, true), Buffer.from([0x0B]),
            leb(segment.length, false));
  for (const part of segment.parts) body.push(part);
}
const newData = Buffer.concat(body);

const out = [bytes.subarray(0, 8)];
for (const section of sections) {
  let content = bytes.subarray(section.start, section.end);
  if (section.id === 11) content = newData;
  if (section.id === 12) content = leb(joined.length, false);  // the data count section
  out.push(Buffer.from([section.id]), leb(content.length, false), content);
}
fs.writeFileSync(file, Buffer.concat(out));
console.log(`pack_data: ${count} data segments joined into ${joined.length}`);
