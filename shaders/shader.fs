#version 330 core
// Colours each fragment from the face texture (texture unit 0).
in vec2 texCoord;

uniform sampler2D face;

out vec4 fragColor;

void main()
{
    fragColor = texture(face, texCoord);
}
