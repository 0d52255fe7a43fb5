// The page runs in the web view only: no server rendering, no prerendered routes; the start page
// is the build's fallback for every path.
export const ssr = false;
export const prerender = false;
