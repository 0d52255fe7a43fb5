// Thumbnails of the images a user message refers to, kept per conversation view. Each resolved
// path is read once through the file preview, confined to the session's folder; a read that
// fails (or answers something that is not an image) is not tried again, and the chip keeps
// showing the file's name.
import type { PreviewBytes } from '../editor/previewUrls';

export type ReadPreview = (path: string, root: string) => Promise<PreviewBytes | null>;

export class ImageThumbs {
	#urls = $state<Record<string, string>>({});
	#tried = new Set<string>();
	#read: ReadPreview;

	constructor(read: ReadPreview) {
		this.#read = read;
	}

	/** The image's data URL once it was read. */
	url(path: string): string | undefined {
		return this.#urls[path];
	}

	load(path: string, root: string): void {
		if (this.#tried.has(path)) return;
		this.#tried.add(path);
		this.#read(path, root).then(
			(bytes) => {
				if (!bytes || typeof bytes.mime !== 'string' || typeof bytes.base64 !== 'string') return;
				if (!bytes.mime.startsWith('image/')) return;
				this.#urls[path] = `data:${bytes.mime};base64,${bytes.base64}`;
			},
			// Not tried again: the chip keeps showing the file's name.
			() => {}
		);
	}
}
