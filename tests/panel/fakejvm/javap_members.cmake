# Writes javap -s of the classes the natives reach as one C++ raw string literal, so the test VM
# makes its Java classes from what javac compiled and from the JDK's own class files.
# -DJAVAP=... -DCLASSPATH=... -DOUT=...
set(_classes zorvik.plugin.panel.ControlPanel zorvik.plugin.panel.BrowserPanel
             java.lang.System java.util.Vector java.util.Hashtable java.util.Properties)
# In English whatever the build's locale: the test VM reads the class and descriptor lines.
execute_process(COMMAND ${JAVAP} -J-Duser.language=en -s -public -cp ${CLASSPATH} ${_classes}
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "javap failed (${_rc}): ${_err}")
endif()
file(WRITE ${OUT} "R\"javap(${_out})javap\"\n")
