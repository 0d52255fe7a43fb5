// pdf.js, loaded once on first use. The legacy build is the one that runs in the desktop web
// view; its worker is one of the app's own assets, and eval stays off.
import type * as PdfJs from 'pdfjs-dist';

let loading: Promise<typeof PdfJs> | null = null;

export function loadPdf(): Promise<typeof PdfJs> {
	loading ??= Promise.all([import('pdfjs-dist/legacy/build/pdf.mjs'), import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url')]).then(
		([pdfjs, worker]) => {
			pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
			return pdfjs as unknown as typeof PdfJs;
		}
	);
	return loading;
}
