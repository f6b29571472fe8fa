// Fixtures of the encryption tests: a one-page document whose standard handler enciphers only its
// embedded file (an attachments-only file), in either AES crypt filter and in the forms its embedded file
// stream and EmbeddedFiles tree take.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/document/uPDFDocumentSecurity.h"

namespace kavrel::test {

// How an attachments-only file is written: the cipher of the crypt filter EFF names (AESV2 or AESV3), the
// entries of the embedded file stream's dictionary (its Type is optional, and a Crypt filter may name the
// crypt filter itself), the EmbeddedFiles tree and the other objects it needs.
struct TAttachmentsOnlyForm {
  TPDFCryptMethod Method = TPDFCryptMethod::AESV2;
  std::string FileEntries = "/Type /EmbeddedFile /Filter [/Crypt] /DecodeParms [<< /Name /StdCF >>]";
  std::string Tree = "<< /Names [(a.txt) 5 0 R] >>";
  std::vector<std::pair<int, std::string>> TreeObjects;
  // The catalog, the file specification and the tree's objects as members of an object stream (object 20,
  // with a cross-reference stream 21) rather than in the file.
  bool ObjectStream = false;
};

// A one-page document whose handler enciphers only its embedded file (StrF and StmF left out, so
// Identity; EFF names an AES crypt filter, as files that lock only their attachments are written): the
// page and its content are plain, the file's stream is enciphered with the user password's key. AESV3
// takes the user password "user".
std::string AttachmentsOnlyFile(const std::string& userPassword, const TAttachmentsOnlyForm& form = {},
                                const std::string& attachment = "secret attachment");

// A one-page document ("Hello plain") whose Encrypt dictionary leaves its content plain (V 4, StmF and
// StrF Identity) but whose O and U entries are damaged (all zeros): poppler reads it with no password,
// qpdf and mutool refuse the empty password. With damaged false, the same document unencrypted.
std::string DamagedPlainEncryptionFile(bool damaged = true);
// The file (a classic table and trailer, as qpdf writes it) with an update whose trailer names its ID
// array through a reference (object Size), as some writers do: poppler and mutool read the array,
// qpdf takes the file as having no ID (and so derives other keys from it). Empty when the trailer has
// no ID array.
std::string WithIndirectID(const std::string& file);

}  // namespace kavrel::test
