// How long the stored session's steps wait for one another: saves, the restore's pacing of its
// terminals and tabs, and how long its toasts stay. Kept together because they are tuned
// together: each bound is a fallback for a condition the restore waits for first.

export const SAVE_DELAY_MS = 4000;
export const RESTORE_FAILED_MS = 15000;
export const RESTORED_MS = 9000;
/** The longest piece of page time a save's reading of histories takes before it lets frames in. */
export const SLICE_MS = 8;
/**
 * The size of one part of a large payload on its way to the store (UTF-16 units): encoding and
 * posting a part holds the page for a time that grows with its size, a few ms at this one.
 */
export const PART_CHARS = 64 * 1024;
/** The longest the other restored panes wait for the shown one to hold its history. */
export const SHOWN_FIRST_MS = 4000;
/**
 * The longest the projects not shown wait for the shown terminal to hold its history and the
 * shown tab to be in the editor; they come in the frame after that.
 */
export const SHOWN_ALONE_MS = 1500;
/** The longest automatic saves wait for a restore's terminals to hold their histories. */
export const RESTORE_SETTLE_MS = 60_000;
/**
 * A restore's terminal not shown mounts once the one before it holds its history (or waited this
 * long), a frame is painted and the person left the page alone for `QUIET_MS`: each mount and
 * each history's write holds the page a while (the session benchmark prints those holds).
 */
export const PACE_BOUND_MS = 5000;
export const QUIET_MS = 400;
/** A window that paints no frames (hidden) lets the next one mount after this long. */
export const PAINT_BOUND_MS = 150;
/**
 * The longest the tabs' files wait for the code of the terminal shown first: asked for at once,
 * it came behind the reads of the tabs' files when those went first.
 */
export const PANE_CODE_WAIT_MS = 250;
