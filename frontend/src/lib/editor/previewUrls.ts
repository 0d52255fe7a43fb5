// Object URLs of preview bytes. The blob behind each URL stays reachable here so the PDF view can
// read its bytes without fetching (the page's security policy allows no fetch of blob: URLs).

export interface PreviewBytes {
	mime: string;
	base64: string;
}

const blobs = new Map<string, Blob>();

export function decodeBase64(base64: string): Uint8Array<ArrayBuffer> {
	const binary = atob(base64);
	const bytes = new Uint8Array(binary.length);
	for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
	return bytes;
}

export function makePreviewUrl(preview: PreviewBytes): string {
	const blob = new Blob([decodeBase64(preview.base64)], { type: preview.mime });
	const url = URL.createObjectURL(blob);
	blobs.set(url, blob);
	return url;
}

export function revokePreviewUrl(url: string): void {
	blobs.delete(url);
	URL.revokeObjectURL(url);
}

/** The bytes behind an object URL made here; null once it was revoked. */
export async function previewBytes(url: string): Promise<Uint8Array | null> {
	const blob = blobs.get(url);
	return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

/** How many object URLs are alive (the tests check that closing a preview releases its URL). */
export const livePreviewUrls = (): number => blobs.size;
