// Error strings the page treats specially wherever they come from.

/** Answered by every command whose back-end part is not built into this application yet. */
export const NOT_IMPLEMENTED = 'not-implemented';
