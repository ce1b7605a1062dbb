/*
 * Maps a problem's kind to a Ukrainian sentence, which the banner shows when an update failed or
 * has to be finished by hand.
 */
#include "app/update/said.hpp"

namespace velmora::update {

std::string said(const appkit_update::problem::Problem& problem) {
    using Kind = appkit_update::problem::Problem::Kind;
    switch (problem.kind) {
        case Kind::Unreachable:
            return "Сайт Velmora недоступний.";
        case Kind::BadAnswer:
            return "Сайт відповів незрозуміло: спробуйте пізніше.";
        case Kind::FileMissing:
            return "Файлу нової версії немає на сайті: спробуйте пізніше.";
        // The updater also uses this kind when the download thread could not be started, so the
        // advice has to fit both cases.
        case Kind::Interrupted:
            return "Завантаження перервалося: спробуйте ще раз.";
        case Kind::Mismatch:
            return "Завантажений файл не збігається з тим, що на сайті: спробуйте ще раз.";
        case Kind::DiskWrite:
            return "Не вдалося записати оновлення на диск.";
        case Kind::ImageUnreadable:
            return "Не вдалося відкрити завантажений образ диска.";
        case Kind::SignatureMismatch:
            return "Підпис нової версії не збігається з підписом цієї, тож її не встановлено.";
        case Kind::NotInBundle:
            return "Ця збірка Velmora не може сама себе замінити: відкрийте завантажене й установіть його "
                   "вручну.";
        // This sentence is built at run time: whoever reports the kind has to fill in
        // problem.folder, or the quotes stay empty.
        case Kind::NoPermission:
            return "Немає дозволу змінювати теку «" + problem.folder.string() +
                   "», де лежить Velmora: відкрийте завантажене й замініть Velmora самі.";
        case Kind::Unsigned:
            return "Ця збірка Velmora не підписана, тож підпис нової версії не перевірити: відкрийте "
                   "завантажене й "
                   "установіть його.";
    }
    // Reached only by a value outside the cases above. Without a default branch the compiler can
    // warn about a kind that has no sentence.
    return {};
}

}  // namespace velmora::update
