import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ListEnd, type Scroller } from './listEnd.svelte';

const ROW_PX = 20;
const NEAR_PX = 40;

/** A list element: rows of 20 px in a 600 px box; the browser keeps scrollTop within range. */
class FakeList implements Scroller {
	#top = 0;
	rows: number;
	clientHeight = 600;
	constructor(rows: number) {
		this.rows = rows;
	}
	get scrollHeight(): number {
		return Math.max(this.rows * ROW_PX, this.clientHeight);
	}
	get scrollTop(): number {
		return Math.min(this.#top, this.scrollHeight - this.clientHeight);
	}
	set scrollTop(top: number) {
		this.#top = Math.max(0, Math.min(top, this.scrollHeight - this.clientHeight));
	}
	/** The row under a point `y` px from the top of the box. */
	rowAt(y: number): number {
		return Math.floor((this.scrollTop + y) / ROW_PX);
	}
}

function setUp(rows: number) {
	const list = new FakeList(rows);
	const end = new ListEnd(() => list, NEAR_PX);
	let seen = list.scrollTop;
	// What the view does on every scroll event.
	const scrolled = () => {
		end.scrolled(list.scrollTop, seen);
		seen = list.scrollTop;
	};
	end.follow();
	scrolled();
	return { list, end, scrolled };
}

describe('ListEnd', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	// A press and its release must find the same row, or the web view makes no click of them: a
	// path pressed in the conversation opened nothing.
	test.each([
		{
			name: 'a row brought into view near the end is not taken away while nothing changed',
			// The browser scrolls the row into view first (the list 20 px from its end), then the
			// screen is read again with nothing new on it.
			before: (list: FakeList, scrolled: () => void) => {
				list.scrollTop -= 20;
				scrolled();
			},
			between: () => {},
			after: 0
		},
		{
			name: 'a row pressed while the agent writes stays under the pointer until the release',
			before: () => {},
			between: (list: FakeList) => {
				list.rows += 3;
			},
			// At the end of the 34 rows.
			after: 80
		}
	])('$name', async ({ before, between, after }) => {
		const { list, end, scrolled } = setUp(31);
		before(list, scrolled);
		const pressed = list.rowAt(577);
		end.press();
		between(list);
		end.follow();
		await vi.advanceTimersByTimeAsync(10);
		expect(list.rowAt(577)).toBe(pressed);
		end.release();
		// Once the click was handled, the list goes on following what came in.
		await vi.advanceTimersByTimeAsync(10);
		expect(list.scrollTop).toBe(after);
	});

	test('follows content that grew; a list left by the wheel stays put, and follows again once stuck', () => {
		const { list, end, scrolled } = setUp(31);
		list.rows = 40;
		expect(end.follow()).toBe(true);
		expect(list.scrollTop).toBe(200);
		end.leave();
		list.scrollTop = 100;
		scrolled();
		list.rows = 45;
		expect(end.follow()).toBe(false);
		expect(list.scrollTop).toBe(100);
		end.stick = true;
		expect(end.follow()).toBe(true);
		expect(list.scrollTop).toBe(300);
	});

	test('a selection dragged upwards while held leaves the end; a scroll near the end joins it', () => {
		const { list, end, scrolled } = setUp(60);
		end.press();
		list.scrollTop -= 100;
		scrolled();
		end.release();
		expect(end.stick).toBe(false);
		list.scrollTop += 80;
		scrolled();
		expect(end.stick).toBe(true);
	});
});
