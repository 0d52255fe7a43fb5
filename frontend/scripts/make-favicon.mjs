// Draws static/favicon.png: a 128 × 128 grey-and-alpha PNG (colour type 4), a rounded square
// with the letter K. Run with `node scripts/make-favicon.mjs`; the PNG is committed.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const SIZE = 128;

function crc32(bytes) {
	let c;
	let crc = 0xffffffff;
	for (const b of bytes) {
		c = (crc ^ b) & 0xff;
		for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
		crc = (crc >>> 8) ^ c;
	}
	return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
	const out = Buffer.alloc(12 + data.length);
	out.writeUInt32BE(data.length, 0);
	out.write(type, 4, 'ascii');
	data.copy(out, 8);
	out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
	return out;
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));

// Signed distance to a rounded square filling the icon with a small margin.
function squareDistance(x, y) {
	const half = 56;
	const radius = 26;
	const qx = Math.abs(x - 64) - (half - radius);
	const qy = Math.abs(y - 64) - (half - radius);
	const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
	return outside + Math.min(Math.max(qx, qy), 0) - radius;
}

function segmentDistance(x, y, [ax, ay, bx, by]) {
	const dx = bx - ax;
	const dy = by - ay;
	const t = clamp01(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy));
	return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
}

const STROKES = [
	[46, 34, 46, 94],
	[50, 66, 84, 34],
	[60, 57, 86, 94]
];

const rows = [];
for (let y = 0; y < SIZE; y++) {
	const row = Buffer.alloc(1 + SIZE * 2);
	for (let x = 0; x < SIZE; x++) {
		const px = x + 0.5;
		const py = y + 0.5;
		const body = clamp01(0.5 - squareDistance(px, py));
		const letter = clamp01(0.5 - (Math.min(...STROKES.map((s) => segmentDistance(px, py, s))) - 6.5));
		const grey = Math.round(0x4a + (0xe8 - 0x4a) * letter);
		row[1 + x * 2] = grey;
		row[2 + x * 2] = Math.round(255 * body);
	}
	rows.push(row);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 4; // grey with alpha
const png = Buffer.concat([
	Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
	chunk('IHDR', header),
	chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
	chunk('IEND', Buffer.alloc(0))
]);
writeFileSync(new URL('../static/favicon.png', import.meta.url), png);
