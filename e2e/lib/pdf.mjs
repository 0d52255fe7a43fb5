// A small valid PDF written from scratch: `pages` pages, each with a heading, a line of text and
// a coloured box, so a rendered page is easy to tell from a blank one.
import { writeFileSync } from 'node:fs';

export function writePdf(path, pages = 3) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add('');
  const tree = add('');
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const kids = [];
  for (let n = 1; n <= pages; n++) {
    const text = `BT /F1 28 Tf 60 720 Td (Kivo test page ${n}) Tj ET\n` +
      `BT /F1 14 Tf 60 680 Td (The quick brown fox jumps over the lazy dog.) Tj ET\n` +
      `0.55 0.49 0.97 rg 60 420 ${200 + (n % 5) * 40} 200 re f\n`;
    const content = add(`<< /Length ${Buffer.byteLength(text)} >>\nstream\n${text}endstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] ` +
      `/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${pages} >>`;
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = Buffer.byteLength(out);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(path, out);
}
