import { describe, expect, it } from 'vitest';
import { splitSnippet } from './snippet';

describe('splitSnippet', () => {
  it.each([
    ['no match at all', 'plain text', [{ text: 'plain text', marked: false }]],
    [
      'matches between text',
      'the <mark>harbour</mark> walk by the <mark>sea</mark>',
      [
        { text: 'the ', marked: false },
        { text: 'harbour', marked: true },
        { text: ' walk by the ', marked: false },
        { text: 'sea', marked: true },
      ],
    ],
    ['a match at each end', '<mark>a</mark> b <mark>c</mark>', [
      { text: 'a', marked: true },
      { text: ' b ', marked: false },
      { text: 'c', marked: true },
    ]],
    // The mail's own text that looks like markup stays text.
    ['markup in the mail text', '<script>x()</script> <mark>hit</mark>', [
      { text: '<script>x()</script> ', marked: false },
      { text: 'hit', marked: true },
    ]],
    ['an opening tag without its end', 'a <mark>b', [{ text: 'a <mark>b', marked: false }]],
  ])('%s', (_name, snippet, pieces) => {
    expect(splitSnippet(snippet)).toEqual(pieces);
  });
});
