// Shader: builds one linked GPU program from a vertex and a fragment source file.
#pragma once

#include <GL/glcorearb.h>

#include <string>

class Shader {
  public:
    GLuint programId;

    // Reads both files and builds the program; problems are printed, never thrown.
    Shader(const char* vertexPath, const char* fragmentPath);

    void use();
    void setBool(const std::string& name, bool value) const;
    void setInt(const std::string& name, int value) const;
    void setFloat(const std::string& name, float value) const;

  private:
    void checkCompileErrors(GLuint object, std::string type);
};
