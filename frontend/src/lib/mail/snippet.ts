// Search snippets come back as plain text with the matches between "<mark>" and "</mark>". The
// rest of the text is the mail's own and may hold anything, "<script>" included, so the pieces
// are rendered as text nodes and never parsed as markup.

export interface SnippetPiece {
  text: string;
  marked: boolean;
}

const kOpen = '<mark>';
const kClose = '</mark>';

export function splitSnippet(snippet: string): SnippetPiece[] {
  const pieces: SnippetPiece[] = [];
  const add = (text: string, marked: boolean) => {
    if (text !== '') pieces.push({ text, marked });
  };
  let rest = snippet;
  for (;;) {
    const open = rest.indexOf(kOpen);
    if (open < 0) break;
    const close = rest.indexOf(kClose, open + kOpen.length);
    // An opening tag without its end is the mail's own text, not a match.
    if (close < 0) break;
    add(rest.slice(0, open), false);
    add(rest.slice(open + kOpen.length, close), true);
    rest = rest.slice(close + kClose.length);
  }
  add(rest, false);
  return pieces;
}
