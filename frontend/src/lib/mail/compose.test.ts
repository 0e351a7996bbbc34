import { describe, expect, it } from 'vitest';
import { AddressError, blankDraft, completeEntry, draftFromStored, droppedPaths, formatAddress, parseAddresses, toRequest } from './compose';
import type { MessageDTO } from '../api/types';

describe('address fields', () => {
  it.each([
    { text: 'ana@x.test', want: [{ name: '', address: 'ana@x.test' }], invalid: [] },
    { text: 'Ana Ruiz <ana@x.test>; bo@y.test,', want: [{ name: 'Ana Ruiz', address: 'ana@x.test' }, { name: '', address: 'bo@y.test' }], invalid: [] },
    // A comma inside quotes or angle brackets does not end the entry.
    { text: '"Ruiz, Ana" <ana@x.test>, bo@y.test', want: [{ name: 'Ruiz, Ana', address: 'ana@x.test' }, { name: '', address: 'bo@y.test' }], invalid: [] },
    { text: '"A \\"q\\" B" <a@x.test>', want: [{ name: 'A "q" B', address: 'a@x.test' }], invalid: [] },
    { text: 'ana, bo@y.test, Carl <carl>', want: [{ name: '', address: 'bo@y.test' }], invalid: ['ana', 'Carl <carl>'] },
    { text: '  ,  ; ', want: [], invalid: [] },
  ])('$text', ({ text, want, invalid }) => {
    expect(parseAddresses(text)).toEqual({ addresses: want, invalid });
  });

  it('formats names that parse back to the same address', () => {
    for (const a of [{ name: 'Ruiz, Ana', address: 'ana@x.test' }, { name: 'Say "hi"', address: 'h@x.test' }, { name: '', address: 'p@x.test' }]) {
      expect(parseAddresses(formatAddress(a)).addresses).toEqual([a]);
    }
  });

  it('completion replaces only the entry being typed', () => {
    expect(completeEntry('ana@x.test, bo', { name: 'Bo Li', address: 'bo@y.test' })).toBe('ana@x.test, Bo Li <bo@y.test>, ');
    expect(completeEntry('bo', { name: '', address: 'bo@y.test' })).toBe('bo@y.test, ');
  });
});

describe('toRequest', () => {
  it('refuses entries that are not addresses instead of dropping them', () => {
    const draft = { ...blankDraft(1), to: 'ana@x.test, not an address' };
    expect(() => toRequest(draft)).toThrow(AddressError);
  });

  it('carries threading and attachments, and leaves out what is empty', () => {
    const req = toRequest({
      ...blankDraft(4),
      to: 'a@x.test',
      bcc: 'b@x.test',
      inReplyTo: '<m1@x>',
      references: ['<m0@x>', '<m1@x>'],
      attachments: [{ filePath: '/home/u/a.pdf', filename: 'a.pdf' }],
    });
    expect(req).toMatchObject({ accountId: 4, cc: [], bcc: [{ address: 'b@x.test' }], inReplyTo: '<m1@x>', references: ['<m0@x>', '<m1@x>'] });
    expect(req.attachments).toHaveLength(1);
    expect(toRequest({ ...blankDraft(4), to: 'a@x.test' })).not.toHaveProperty('inReplyTo', expect.anything());
  });

  it('a stored draft comes back with its id, copies and attachments by path', () => {
    const stored = {
      id: 31, accountId: 2, subject: 'S', bodyText: 'B', to: [{ name: 'A', address: 'a@x.test' }], cc: null,
      bcc: [{ name: '', address: 'h@x.test' }], inReplyTo: '', references: [],
      attachments: [{ id: 1, messageId: 31, filename: 'f.txt', contentType: 'text/plain', size: 1, isInline: false, filePath: '/tmp/f.txt' }],
    } as unknown as MessageDTO;
    const draft = draftFromStored(stored);
    expect(draft).toMatchObject({ draftId: 31, accountId: 2, to: 'A <a@x.test>', cc: '', bcc: 'h@x.test', composeType: 'new', inReplyTo: undefined });
    expect(draft.attachments).toEqual([{ filePath: '/tmp/f.txt', filename: 'f.txt' }]);
  });
});

describe('droppedPaths', () => {
  it('keeps local files only, decoded', () => {
    const list = '# comment\r\nfile:///home/u/My%20File.pdf\r\nhttps://example.test/x\nfile://otherhost/share/a\nfile://localhost/tmp/b.txt\n';
    expect(droppedPaths(list)).toEqual(['/home/u/My File.pdf', '/tmp/b.txt']);
  });
});
