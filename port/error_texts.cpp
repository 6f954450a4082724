// SPDX-License-Identifier: MIT
#include "error_texts.h"

#include <cerrno>
#include <cstring>

namespace lecport {

namespace {

// Turns a system error code into its symbolic name and a French explanation, both taken from one
// constant table. The two public functions share the same lookup and each has its own fallback
// when it finds nothing: the name becomes the bare number, the cause the system's own message. The
// cause is built on the name, so a change to how codes are named shows in both.
struct ErrorText {
    int error;
    const char* name;
    const char* cause;
};

// The codes the program's files, devices and ports answer with.
const ErrorText kErrorTexts[] = {
    ErrorText{EPERM, "EPERM", "opération non permise"},
    ErrorText{ENOENT, "ENOENT", "le fichier ou le dossier n'existe pas"},
    ErrorText{EINTR, "EINTR", "appel interrompu"},
    ErrorText{EIO, "EIO", "erreur d'entrée-sortie"},
    ErrorText{ENXIO, "ENXIO", "aucun périphérique à cette adresse"},
    ErrorText{EBADF, "EBADF", "descripteur de fichier invalide"},
    ErrorText{EAGAIN, "EAGAIN", "ressource momentanément indisponible"},
    ErrorText{ENOMEM, "ENOMEM", "mémoire insuffisante"},
    ErrorText{EACCES, "EACCES", "permission refusée"},
    ErrorText{EBUSY, "EBUSY", "périphérique ou ressource occupé"},
    ErrorText{EEXIST, "EEXIST", "le fichier existe déjà"},
    ErrorText{EXDEV, "EXDEV", "lien entre deux systèmes de fichiers"},
    ErrorText{ENODEV, "ENODEV", "aucun périphérique"},
    ErrorText{ENOTDIR, "ENOTDIR", "un élément du chemin n'est pas un dossier"},
    ErrorText{EISDIR, "EISDIR", "c'est un dossier"},
    ErrorText{EINVAL, "EINVAL", "argument invalide"},
    ErrorText{ENFILE, "ENFILE", "trop de fichiers ouverts sur le système"},
    ErrorText{EMFILE, "EMFILE", "trop de fichiers ouverts"},
    ErrorText{ENOTTY, "ENOTTY", "opération que ce périphérique ne connaît pas"},
    ErrorText{EFBIG, "EFBIG", "le fichier atteint la taille la plus grande permise"},
    ErrorText{ENOSPC, "ENOSPC", "le disque est plein"},
    ErrorText{EROFS, "EROFS", "le système de fichiers est en lecture seule"},
    ErrorText{EPIPE, "EPIPE", "le lecteur est parti"},
    ErrorText{ENAMETOOLONG, "ENAMETOOLONG", "le nom est trop long"},
    ErrorText{ENOSYS, "ENOSYS", "fonction absente du noyau"},
#if defined(ELOOP)
    ErrorText{ELOOP, "ELOOP", "trop de liens symboliques"},
#endif
#if defined(ETXTBSY)
    ErrorText{ETXTBSY, "ETXTBSY", "le fichier est un programme en cours d'exécution"},
#endif
#if defined(ECONNREFUSED)
    ErrorText{ECONNREFUSED, "ECONNREFUSED", "connexion refusée : rien n'écoute à ce port"},
    ErrorText{ECONNRESET, "ECONNRESET", "connexion coupée par l'autre bout"},
    ErrorText{ETIMEDOUT, "ETIMEDOUT", "pas de réponse dans le temps permis"},
    ErrorText{EHOSTUNREACH, "EHOSTUNREACH", "la machine est injoignable"},
    ErrorText{ENETUNREACH, "ENETUNREACH", "le réseau est injoignable"},
#endif
#if defined(EDQUOT)
    ErrorText{EDQUOT, "EDQUOT", "le quota de disque est atteint"},
#endif
};

// Gives a pointer into the constant table, valid for the whole run and not to be freed, or null
// for a code without an entry: both callers test it before reading a field.
const ErrorText* textOf(int error)
{
    // The first match wins: where a system gives two names the same number, the earlier entry is
    // the one shown.
    for (const ErrorText& text : kErrorTexts)
        if (text.error == error)
            return &text;
    return nullptr;
}

} // namespace

std::string errorName(int error)
{
    const ErrorText* text = textOf(error);
    return text ? std::string(text->name) : "errno " + std::to_string(error);
}

std::string errorCause(int error)
{
    const ErrorText* text = textOf(error);
    // The string copies the chosen text at once, since strerror() may reuse its buffer on a later
    // call, and lets + join the pieces. If 1234 has no entry, the result is the system's text
    // followed by " (errno 1234)".
    return std::string(text ? text->cause : std::strerror(error)) + " (" + errorName(error) + ")";
}

} // namespace lecport
