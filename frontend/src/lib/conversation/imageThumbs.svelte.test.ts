import { describe, expect, test } from 'vitest';
import { ImageThumbs } from './imageThumbs.svelte';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('image thumbnails', () => {
	test.each([
		{ name: 'an image becomes a data URL', answer: { mime: 'image/png', base64: 'AAA=' }, want: 'data:image/png;base64,AAA=' },
		{ name: 'a file that is no image stays a name', answer: { mime: 'application/pdf', base64: 'AAA=' }, want: undefined },
		{ name: 'a refused read stays a name', answer: 'outside-workspace', want: undefined },
		{ name: 'an answer of the wrong shape stays a name', answer: { mime: 7 }, want: undefined },
		{ name: 'no answer stays a name', answer: null, want: undefined }
	])('$name', async ({ answer, want }) => {
		const thumbs = new ImageThumbs(async () => {
			if (typeof answer === 'string') throw answer;
			return answer as never;
		});
		thumbs.load('/p/a.png', '/p');
		await settle();
		expect(thumbs.url('/p/a.png')).toBe(want);
	});

	test('each path is read once, also after a failure, with the session folder as root', async () => {
		const reads: string[] = [];
		const thumbs = new ImageThumbs(async (path, root) => {
			reads.push(`${path} in ${root}`);
			throw 'not-found';
		});
		thumbs.load('/p/a.png', '/p');
		thumbs.load('/p/a.png', '/p');
		await settle();
		thumbs.load('/p/a.png', '/p');
		thumbs.load('/p/b.png', '/p');
		expect(reads).toEqual(['/p/a.png in /p', '/p/b.png in /p']);
	});
});
