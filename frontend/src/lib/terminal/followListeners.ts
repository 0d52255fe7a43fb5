// Keeps an emulator's view on its newest output: a FollowRule told of the person's wheel turns,
// pointer presses and the view's own scrolls on the pane's host.
import type { Terminal } from '@xterm/xterm';
import { FollowRule } from './followRule';

/** The follower of `t`'s view; its output follows it from the emulator's making on. */
export function followTerminal(t: Terminal): FollowRule {
	return new FollowRule({
		atBottom: () => t.buffer.active.viewportY >= t.buffer.active.baseY,
		// At once: a smooth scroll would chase a bottom that the output keeps moving.
		scrollToBottom: () => {
			const smooth = t.options.smoothScrollDuration;
			t.options.smoothScrollDuration = 0;
			t.scrollToBottom();
			t.options.smoothScrollDuration = smooth;
		}
	});
}

/**
 * Tells `follow` what the person does to the view drawn in `host` (once the emulator stands in
 * it); answers the function that stops listening.
 */
export function listenFollow(follow: FollowRule, host: HTMLElement): () => void {
	const onWheel = () => follow.intent();
	const onPress = () => follow.press(true);
	const onRelease = () => follow.press(false);
	const onViewScroll = () => follow.check();
	const viewport = host.querySelector('.xterm-viewport');
	host.addEventListener('wheel', onWheel, { capture: true, passive: true });
	host.addEventListener('pointerdown', onPress, true);
	window.addEventListener('pointerup', onRelease, true);
	window.addEventListener('pointercancel', onRelease, true);
	// After the emulator's own listener, which has already moved its view.
	viewport?.addEventListener('scroll', onViewScroll);
	return () => {
		host.removeEventListener('wheel', onWheel, true);
		host.removeEventListener('pointerdown', onPress, true);
		window.removeEventListener('pointerup', onRelease, true);
		window.removeEventListener('pointercancel', onRelease, true);
		viewport?.removeEventListener('scroll', onViewScroll);
	};
}
