// Archives and office packages built for the tests by Python's zipfile (and by hand where
// zipfile cannot go: a bomb that is small on disk), into a directory of the test's own.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace nimbra::testing {

// The script writes every fixture into the directory given as its first argument, so the C++ side
// only joins names onto that path. Some fixtures are built from earlier ones: nested.zip embeds
// the bytes of inner.zip, and truncated.zip is the first half of disguised.zip, which loses the
// central directory at the end of the ZIP. typed.docx declares a macro project only in its content
// types, while macro.docx carries a macro part. dironly.ods has a Basic directory entry but no
// module in it. In many.zip the only executable follows 100,000 empty entries, so a listing that
// stops at an entry limit never reaches it.
inline constexpr const char* kArchiveFixtureScript = R"PY(
import os, struct, sys, zipfile, zlib
out = sys.argv[1]
def z(name, entries):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as f:
        for n, data in entries:
            f.writestr(n, data)
inner = os.path.join(out, 'inner.zip')
z('inner.zip', [('evil.exe', b'MZ')])
z('nested.zip', [('readme.txt', b'hi'), ('inner.zip', open(inner, 'rb').read())])
z('disguised.zip', [('notes.txt', b'x'), ('docs/Invoice.PDF.exe', b'MZ'), ('run.bat', b'@echo')])
z('clean.zip', [('a.txt', b'x'), ('pics/photo.jpg', b'\xff\xd8'), ('setup.exe.txt', b'x')])
ct = b'<?xml version="1.0"?><Types><Default Extension="xml" ContentType="application/xml"/>'
z('macro.docx', [('[Content_Types].xml', ct + b'</Types>'), ('word/document.xml', b'<w/>'),
                 ('word/vbaProject.bin', b'\xd0\xcf')])
z('typed.docx', [('[Content_Types].xml', ct +
                  b'<Override ContentType="application/vnd.ms-office.vbaProject"/></Types>'),
                 ('word/document.xml', b'<w/>')])
z('clean.docx', [('[Content_Types].xml', ct + b'</Types>'), ('word/document.xml', b'<w/>')])
z('macro.ods', [('mimetype', b'application/vnd.oasis.opendocument.spreadsheet'),
                ('Basic/Standard/Module1.xml', b'<m/>')])
with zipfile.ZipFile(os.path.join(out, 'dironly.ods'), 'w') as f:
    f.writestr('mimetype', b'application/vnd.oasis.opendocument.spreadsheet')
    f.writestr(zipfile.ZipInfo('Basic/'), b'')
data = open(os.path.join(out, 'disguised.zip'), 'rb').read()
open(os.path.join(out, 'truncated.zip'), 'wb').write(data[:len(data) // 2])
open(os.path.join(out, 'notanarchive.rar'), 'wb').write(b'plain text, no archive at all\n' * 4)
with zipfile.ZipFile(os.path.join(out, 'many.zip'), 'w', zipfile.ZIP_STORED) as f:
    for i in range(100000):
        f.writestr('f%06d.txt' % i, b'')
    f.writestr('zz/last.exe', b'MZ')

# A bomb: one entry of 10 GiB of zeros in about 10 MB, as raw deflate blocks repeated (each
# flushed block stands alone), described by zip64 sizes. The CRC is left 0: a reader that
# checks it has already decompressed everything.
def bomb(name, entry):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = c.compress(b'\0' * (1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    tail = zlib.compressobj(9, zlib.DEFLATED, -15).flush(zlib.Z_FINISH)
    payload = chunk * 10240 + tail
    size = 10240 << 20
    n = entry.encode()
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 8, 0, 0x21, 0, 0xFFFFFFFF,
                        0xFFFFFFFF, len(n), 20) + n + struct.pack('<HHQQ', 1, 16, size, len(payload))
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 8, 0, 0x21, 0,
                          0xFFFFFFFF, 0xFFFFFFFF, len(n), 20, 0, 0, 0, 0, 0) + n + \
              struct.pack('<HHQQ', 1, 16, size, len(payload))
    offset = len(local) + len(payload)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), offset, 0)
    with open(os.path.join(out, name), 'wb') as f:
        f.write(local); f.write(payload); f.write(central); f.write(end)
# RAR 4 by hand (no RAR writer here): marker, archive header, stored file headers, end block;
# every header carries the low half of its CRC-32.
def rar(name, files, cut=0):
    def block(kind, flags, body):
        head = struct.pack('<BHH', kind, flags, 7 + len(body)) + body
        return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head
    data = b'Rar!\x1a\x07\x00' + block(0x73, 0, b'\0' * 6)
    for entry, content in files:
        n = entry.encode()
        body = struct.pack('<IIBIIBBHI', len(content), len(content), 3, zlib.crc32(content),
                           0x5A210000, 29, 0x30, len(n), 0o100644 << 16) + n
        data += block(0x74, 0x8000, body) + content
    data += block(0x7B, 0, b'')
    if cut:
        data = data[:cut]
    open(os.path.join(out, name), 'wb').write(data)
rar_files = [('notes.txt', b'x' * 10), ('docs/Invoice.pdf.exe', b'MZ' * 10), ('run.bat', b'@echo')]
rar('disguised.rar', rar_files)
# Cut inside the third entry's header: the first two are listed, the cut is a read error.
rar('cut.rar', rar_files, cut=7 + 13 + 2 * (32 + 7) + 10 + 2 * 10 + 40)
bomb('bomb.zip', 'payload.bin')
bomb('bomb.docx', '[Content_Types].xml')
)PY";

// Builds every fixture above into `dir`; fails the test when Python cannot.
inline void BuildArchiveFixtures(const std::filesystem::path& dir) {
  // Python runs the embedded script through -c, and the directory path that follows reaches the
  // script as sys.argv[1].
  ChildProcess python({"/usr/bin/python3", "-c", kArchiveFixtureScript, dir.string()});
  // Writing 100,000 ZIP entries and two bomb payloads of about 10 MB each takes longer than a
  // small script, hence the 120-second wait.
  const auto code = python.WaitForExit(std::chrono::seconds(120));
  // A fatal assertion here returns only from this helper. Python's error output is attached to the
  // failure so that a missing interpreter or a script error is visible.
  ASSERT_EQ(code, 0) << python.Stderr();
}

}  // namespace nimbra::testing
