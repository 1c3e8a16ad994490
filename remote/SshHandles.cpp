/*
 * Gives TSshFree one release call per library handle type, picked by pointer type whenever a
 * TSshHandle is reset or destroyed.
 */
#include "SshHandles.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

void TSshFree::operator()(ssh_session_struct *Session) const
{
    // Only a connected session is disconnected first; an unconnected one is just freed.
    if (ssh_is_connected(Session))
        ssh_disconnect(Session);
    ssh_free(Session);
}

void TSshFree::operator()(ssh_key_struct *Key) const
{
    ssh_key_free(Key);
}

void TSshFree::operator()(sftp_session_struct *Sftp) const
{
    sftp_free(Sftp);
}

void TSshFree::operator()(sftp_attributes_struct *Attributes) const
{
    sftp_attributes_free(Attributes);
}

void TSshFree::operator()(sftp_dir_struct *Dir) const
{
    sftp_closedir(Dir);
}

void TSshFree::operator()(sftp_file_struct *File) const
{
    sftp_close(File);
}

void TSshFree::operator()(char *Text) const
{
    ssh_string_free_char(Text);
}

void TSshFree::operator()(unsigned char *Hash) const
{
    // Takes the pointer's address, so only this local copy is cleared.
    ssh_clean_pubkey_hash(&Hash);
}
