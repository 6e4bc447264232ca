// What the page script finds in the browser beside the DOM: morphdom and Leaflet come in the
// same file ahead of it (Leaflet only when installed), and the embedded pages' bootstrap and the
// page meet through the few properties of their windows named here.
import type * as Leaflet from 'leaflet';
import type morphdomFunction from 'morphdom';

declare global {
  const morphdom: typeof morphdomFunction;
  interface Window {
    L?: typeof Leaflet;
    // Set by the page script: an embedded page's bootstrap reports its frame loaded, or a
    // failure of its own, to its parent page.
    __larkspireFrameLoaded?: (key: string) => void;
    __larkspireReport?: (what: string, error: unknown) => void;
    // Set by the starter: the token of the address the page was opened at.
    __larkspireToken?: string;
    // Set in an embedded page: its frame's key, and whether its document has loaded.
    __larkspireFrame?: string;
    __larkspireReady?: boolean;
  }
  interface Element {
    // A live map's host holds the map's state (live-map.js).
    lmap?: import('./live-map.js').MapState;
  }
}

export {};
