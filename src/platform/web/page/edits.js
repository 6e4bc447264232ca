// The window's HTML comes whole, then as edits of the text last shown.

/** @typedef {string | [number, number]} EditOp a range [from, length] of the last text, or new text */

/**
 * Rebuilds the window's text from the last one: [from, length] copies a range of it (in UTF-16
 * units, as the app counts them), a string is new text.
 * @param {string} last
 * @param {readonly EditOp[]} ops
 * @returns {string}
 */
export function edited(last, ops) {
  const parts = new Array(ops.length);
  for (let i = 0; i < ops.length; i++) {
    const op = ops[i];
    parts[i] = typeof op === 'string' ? op : last.slice(op[0], op[0] + op[1]);
  }
  return parts.join('');
}

/**
 * The window's text as the page has it: a render replaces it, an edit numbered one more than the
 * last applies to it, and anything else (an edit after one went missing) asks once for the whole
 * window and waits for it.
 */
export class ShownText {
  /** @type {string | null} */
  text = null;
  seq = 0;
  resyncing = false;

  /** A new socket: the next render is whole. */
  reset() {
    this.text = null;
    this.seq = 0;
    this.resyncing = false;
  }

  /**
   * @param {{ type: string, seq: number, html?: string, ops?: EditOp[] }} msg
   * @param {() => void} resync asks the app for the whole window
   * @returns {string | null} the text to show, or null when there is none yet
   */
  receive(msg, resync) {
    if (msg.type === 'render' && typeof msg.html === 'string') {
      this.text = msg.html;
      this.resyncing = false;
    } else if (this.text !== null && msg.seq === this.seq + 1 && Array.isArray(msg.ops)) {
      this.text = edited(this.text, msg.ops);
    } else {
      if (!this.resyncing) {
        this.resyncing = true;
        resync();
      }
      return null;
    }
    this.seq = msg.seq;
    return this.text;
  }
}
