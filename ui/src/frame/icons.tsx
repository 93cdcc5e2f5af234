import type { PageId } from "./pages";

const PATHS: Record<PageId, string> = {
  status: "M1.5 8.5h3l1.5-4 2.5 8 2-6 1.2 2h2.8",
  history: "M8 2.5a5.5 5.5 0 1 1 0 11 5.5 5.5 0 0 1 0-11zM8 5v3.2l2.2 1.4",
  general: "M2.5 5h11M2.5 11h11M6 3.5v3M10.5 9.5v3",
  speech: "M8 2.2a2 2 0 0 1 2 2v3.6a2 2 0 0 1-4 0V4.2a2 2 0 0 1 2-2zM4.2 7.6a3.8 3.8 0 0 0 7.6 0M8 11.4v2.4",
  privacy: "M4 7.2h8v6.3H4zM5.6 7.2V5.2a2.4 2.4 0 0 1 4.8 0v2",
  appearance: "M8 2.5a5.5 5.5 0 1 1 0 11 5.5 5.5 0 0 1 0-11zM8 2.5v11",
  changelog: "M4 1.8h5.5l2.5 2.5v9.9H4zM6 7h4.2M6 9.3h4.2M6 11.6h2.8",
};

/** The line icons of the navigation, drawn on a 16 × 16 grid. */
export function NavIcon({ page }: { page: PageId }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round">
      <path d={PATHS[page]} />
    </svg>
  );
}
