#pragma once

// Owning holders for the SSH library's handles, so that every way out of a
// function frees them. Internal to the SFTP client.

#include <memory>

struct ssh_session_struct;
struct ssh_key_struct;
struct sftp_session_struct;
struct sftp_attributes_struct;
struct sftp_dir_struct;
struct sftp_file_struct;

struct TSshFree {
    // Says goodbye first when still connected.
    void operator()(ssh_session_struct *Session) const;
    void operator()(ssh_key_struct *Key) const;
    void operator()(sftp_session_struct *Sftp) const;
    void operator()(sftp_attributes_struct *Attributes) const;
    void operator()(sftp_dir_struct *Dir) const;
    void operator()(sftp_file_struct *File) const;
    // A text the library allocated (a fingerprint, a path).
    void operator()(char *Text) const;
    // A public key hash.
    void operator()(unsigned char *Hash) const;
};

template <class T> using TSshHandle = std::unique_ptr<T, TSshFree>;
using TSshSession = TSshHandle<ssh_session_struct>;
using TSshKey = TSshHandle<ssh_key_struct>;
using TSftpSession = TSshHandle<sftp_session_struct>;
using TSftpAttributes = TSshHandle<sftp_attributes_struct>;
using TSftpDir = TSshHandle<sftp_dir_struct>;
using TSftpFile = TSshHandle<sftp_file_struct>;
using TSshText = TSshHandle<char>;
using TSshHash = TSshHandle<unsigned char>;
