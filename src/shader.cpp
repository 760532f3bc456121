// Shader: reading the two stage files, compiling, linking and reporting.
#include "shader.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// A directory opens like a file but every read of it fails; peeking makes that
// failure surface as a stream failure instead of passing for an empty file.
void copyInto(std::ifstream& file, std::stringstream& text) {
    file.peek();
    text << file.rdbuf();
}

GLuint compileStage(GLenum stage, const std::string& source) {
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

} // namespace

Shader::Shader(const char* vertexPath, const char* fragmentPath) {
    std::string vertexCode;
    std::string fragmentCode;
    std::ifstream vShaderFile;
    std::ifstream fShaderFile;
    vShaderFile.exceptions(std::ifstream::failbit | std::ifstream::badbit);
    fShaderFile.exceptions(std::ifstream::failbit | std::ifstream::badbit);
    try {
        vShaderFile.open(vertexPath);
        fShaderFile.open(fragmentPath);
        std::stringstream vShaderStream;
        std::stringstream fShaderStream;
        copyInto(vShaderFile, vShaderStream);
        copyInto(fShaderFile, fShaderStream);
        vShaderFile.close();
        fShaderFile.close();
        // Set only once both files were read, so a failure leaves both empty.
        vertexCode = vShaderStream.str();
        fragmentCode = fShaderStream.str();
    } catch (const std::ifstream::failure&) {
        std::cout << "ERROR" << std::endl;
    }

    GLuint vertex = compileStage(GL_VERTEX_SHADER, vertexCode);
    checkCompileErrors(vertex, "VERTEX");
    GLuint fragment = compileStage(GL_FRAGMENT_SHADER, fragmentCode);
    checkCompileErrors(fragment, "FRAGMENT");

    programId = glCreateProgram();
    glAttachShader(programId, vertex);
    glAttachShader(programId, fragment);
    glLinkProgram(programId);
    checkCompileErrors(programId, "PROGRAM");

    // The program keeps them alive while attached.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

void Shader::use() {
    glUseProgram(programId);
}

void Shader::setBool(const std::string& name, bool value) const {
    glUniform1i(glGetUniformLocation(programId, name.c_str()), value ? 1 : 0);
}

void Shader::setInt(const std::string& name, int value) const {
    glUniform1i(glGetUniformLocation(programId, name.c_str()), value);
}

void Shader::setFloat(const std::string& name, float value) const {
    glUniform1f(glGetUniformLocation(programId, name.c_str()), value);
}

// The label is a copy: callers hand it literals. Only "PROGRAM" means a link check.
// cppcheck-suppress passedByValue
void Shader::checkCompileErrors(GLuint object, std::string type) { // NOLINT(*-value-param)
    const bool program = type == "PROGRAM";
    GLint success = 0;
    if (program) {
        glGetProgramiv(object, GL_LINK_STATUS, &success);
    } else {
        glGetShaderiv(object, GL_COMPILE_STATUS, &success);
    }
    if (success) {
        return;
    }
    GLchar infoLog[1024] = {};
    if (program) {
        glGetProgramInfoLog(object, sizeof infoLog, nullptr, infoLog);
    } else {
        glGetShaderInfoLog(object, sizeof infoLog, nullptr, infoLog);
    }
    std::cout << (program ? "ERROR::PROGRAM_LINKING_ERROR" : "ERROR::SHADER_COMPILATION_ERROR")
              << " of type: " << type << "\n"
              << infoLog << "\n -- --------------------------------------------------- -- "
              << std::endl;
}
