/* Machine-dependent JNI types and linkage for 32-bit Windows, included by the JDK's jni.h. */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

/* Natives are exported from the DLL and, like every JNI entry on win32, pop their own
   arguments (stdcall), which is what gives the decorated names "_Name@bytes". A library whose
   export table fixes names and ordinals defines JNIEXPORT empty, so that nothing else is exported.
 */
#ifndef JNIEXPORT
#define JNIEXPORT __declspec(dllexport)
#endif
#ifndef JNIIMPORT
#define JNIIMPORT __declspec(dllimport)
#endif
#define JNICALL __stdcall

/* Java's int is 32 bits; on win32 long is 32 bits in every compiler the VM was built with. */
typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* !_JAVASOFT_JNI_MD_H_ */
