#pragma once
// The settings store: an XML document in memory, read from and written to one file.
// A key is an element name, "/" and an attribute name: that attribute of the first
// element of that name directly below the root.

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

// The root element of the file has another name than RootName.
class EXMLConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The file is not well-formed XML: "In '<file>' (line <n> pos <n>): <reason>".
class EXMLReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// "Unable to open file \"<file>\"".
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// "Unable to create file \"<file>\"".
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text without the characters that an XML 1.0 file cannot hold, not even as a
// character reference (control characters other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, half of a surrogate pair): written as they are, they would make the
// whole file unreadable at the next start. What SetValue stores of a text.
QString StorableText(const QString& Value);

class TXMLConfig {
 public:
  // Starts with a document that holds only a root element.
  TXMLConfig();
  // Writes the file once more when still marked changed; a failure then is swallowed.
  ~TXMLConfig();
  TXMLConfig(const TXMLConfig&) = delete;
  TXMLConfig& operator=(const TXMLConfig&) = delete;

  // Names (renames) the root element and marks the store changed.
  void SetRootName(const QString& Name);
  const QString& RootName() const;

  // A file larger than this is refused like a malformed one, and none larger is written.
  // The program's own texts are bounded so that its file always stays far below it, and a
  // file of this size is read in a small fraction of a second.
  static constexpr long long MaxFileSize = 1024 * 1024;

  // When the name differs from the current one: flushes to the earlier file if there was
  // one and the store is changed, then reads the named file when it exists (else starts a
  // new document) and adds a root when the document has none. Throws EXMLReadError (also
  // for a file larger than MaxFileSize or that would be written larger, one whose attributes
  // would cost the parser too many comparisons, or one that references a parameter entity),
  // EXMLConfigError or EFOpenError; the changed mark is left as it was. After EXMLConfigError the document read stays for reading; after the
  // other two the store holds no document and reads give the default. Either way flushes
  // do nothing, so the unusable file is left alone.
  // The name is the file system's bytes; error texts show it in the locale's character set.
  void SetFilename(const QByteArray& Name);
  // A name as Qt names files (UTF-8).
  void SetFilename(const QString& Name);
  const QByteArray& Filename() const;

  // Reads; a missing element or attribute gives Default. An integer that is not a whole
  // 32-bit number gives Default as well.
  int GetValue(const QString& Key, int Default) const;
  QString GetValue(const QString& Key, const QString& Default) const;

  // Writes; a value equal to the stored text changes nothing. Creates the element as the
  // last child of the root when it is missing. Characters that an XML file cannot hold
  // (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF,
  // unpaired surrogates) are left out, so that the file always reads back.
  void SetValue(const QString& Key, const QString& Value);
  void SetValue(const QString& Key, int Value);

  // Writes the whole file when changed and named (throws EFCreateError and stays changed
  // when that fails, or when the file would be larger than MaxFileSize); otherwise does
  // nothing. The previous file is replaced only once the
  // new one is completely on disk, except in a folder that takes no new files, where a
  // writable file is written in place. A file without write permission is not written.
  // Temporary files left by a writer that was killed are removed.
  void Flush();

  bool Modified() const;

  // For tests only: every later write of a file fails, as on a full disk, once Bytes bytes
  // of it are written. A negative number switches this off again.
  static void TestFailWriteAfter(long long Bytes);
  // For tests only: off, temporary files are created with a name from the start, as on a
  // file system without unnamed temporary files.
  static void TestUnnamedTemporaryFiles(bool On);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
