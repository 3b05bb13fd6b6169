// The parent project's own error header, with the guard and namespace a generic library would
// choose.
#ifndef ERRORS_ERRORS_H_
#define ERRORS_ERRORS_H_

namespace errors {

struct Error {
  int Code;
};

int Describe(const Error& error);

}  // namespace errors

#endif  // ERRORS_ERRORS_H_
